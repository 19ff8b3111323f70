#pragma once

#include <optional>
#include <string>
#include <variant>

#include "framework/connections/http/http_connection.h"

namespace VelderFramework::detail {

// What one HTTPConnection operation sends.
struct HttpRequestSpec {
    platform::HttpMethod method = platform::HttpMethod::Get;
    std::string connectionId;
    HTTPConnection::RequestHeaders requestHeader;
    std::string url;
    std::optional<platform::HttpBytes> body;  // absent: no body at all
    double timeoutSec = 0.0;
    std::size_t maxAnswerBytes = 0;  // 0: no limit
};

using HttpSucceeded = std::variant<HTTPConnection::TextSucceeded, HTTPConnection::BytesSucceeded>;

// The routine every operation runs: send, poll once per frame, time out,
// report once.
platform::FrameTask RunHttpRequest(const platform::Clock* clock, platform::HttpClient* client,
                                   HttpRequestSpec spec, HttpSucceeded succeeded, HTTPConnection::Failed failed);

}  // namespace VelderFramework::detail
