#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/core/types/velder_status.h"
#include "platform/http/http_header_list.h"
#include "platform/http/http_header_map.h"

namespace VelderFramework {

using HttpBytes = std::vector<std::uint8_t>;
// A request's or response's payload: text for the text forms, bytes otherwise.
using HttpData = std::variant<std::string, HttpBytes>;
// The response's fields, names compared without regard to case; absent when
// the response carried none.
using ResponseHeaders = std::optional<platform::HttpHeaderMap>;
using RequestHeaders = platform::HttpHeaderList;

using HandlingSucceeded = std::function<void(const std::string& connectionId, const HttpData& data)>;
using HandlingFailed =
    std::function<void(const std::string& connectionId, int code, const std::string& reason, VelderStatus status)>;

// Adds the framework's request fields: (method, url, fields so far, data) -> fields to send.
using HttpRequestHeaderDelegate = std::function<RequestHeaders(const std::string& method, const std::string& url,
                                                               RequestHeaders requestHeader, const HttpData& data)>;

// Classifies one answer and calls exactly one of the two continuations.
using HttpResponseHandlingDelegate =
    std::function<void(const std::string& connectionId, const ResponseHeaders& responseHeader, int httpCode,
                       const HttpData& data, const std::string& errorReason, HandlingSucceeded succeeded,
                       HandlingFailed failed)>;

// The text of a payload (bytes are taken as UTF-8).
inline std::string DataAsText(const HttpData& data) {
    if (const auto* text = std::get_if<std::string>(&data)) return *text;
    const auto& bytes = std::get<HttpBytes>(data);
    return std::string(bytes.begin(), bytes.end());
}

inline HttpBytes DataAsBytes(const HttpData& data) {
    if (const auto* bytes = std::get_if<HttpBytes>(&data)) return *bytes;
    const auto& text = std::get<std::string>(data);
    return HttpBytes(text.begin(), text.end());
}

}  // namespace VelderFramework
