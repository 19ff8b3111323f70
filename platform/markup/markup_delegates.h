#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http_header_list.h"
#include "platform/http/http_header_map.h"
#include "platform/platform_export.h"

namespace platform::markup {

using MarkupBytes = std::vector<std::uint8_t>;

// A request of a markup view (the page and its pictures) to the view's
// header origin asks this for the header fields to send: (method, url,
// fields so far, body) -> fields. Requests to other origins never do.
using RequestHeaderDelegate = std::function<HttpHeaderList(const std::string& method, const std::string& url,
                                                           HttpHeaderList header, const MarkupBytes& data)>;

using ResponseSucceeded = std::function<void(const std::string& connectionId, const MarkupBytes& data)>;
using ResponseFailed = std::function<void(const std::string& connectionId, int code, const std::string& reason)>;

// Every answer passes this, which calls exactly one of the continuations:
// (connectionId, response fields or absent, status code (0 without an
// answer), body, reason of a failure, succeeded, failed).
using ResponseHandlingDelegate =
    std::function<void(const std::string& connectionId, const std::optional<HttpHeaderMap>& responseHeader,
                       int httpCode, const MarkupBytes& data, const std::string& errorReason,
                       ResponseSucceeded succeeded, ResponseFailed failed)>;

struct VELDER_PLATFORM_EXPORT MarkupDelegates {
    RequestHeaderDelegate requestHeader;
    ResponseHandlingDelegate responseHandling;
};

}  // namespace platform::markup
