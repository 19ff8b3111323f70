#pragma once

#include <functional>
#include <string>

#include "framework/connections/handling/http_delegates.h"

namespace VelderFramework {

// The delegates an asset-bundle download uses when its owner gives none:
// the request fields unchanged, and answers 200..298 accepted (299 and every
// other code failed with an all-false status).
inline std::function<RequestHeaders(const std::string&, RequestHeaders)> BasicRequestHeaderDelegate() {
    return [](const std::string&, RequestHeaders header) { return header; };
}

inline HttpResponseHandlingDelegate BasicResponseHandlingDelegate() {
    return [](const std::string& connectionId, const ResponseHeaders&, int code, const HttpData& data,
              const std::string& reason, HandlingSucceeded succeeded, HandlingFailed failed) {
        if (code >= 200 && code <= 298) succeeded(connectionId, data);
        else failed(connectionId, code, reason, VelderStatus{});
    };
}

}  // namespace VelderFramework
