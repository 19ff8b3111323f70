#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "framework/connections/handling/http_delegates.h"
#include "framework/framework_export.h"
#include "platform/clock/clock.h"
#include "platform/tasks/frame_task.h"

namespace platform {
class HttpClient;
}

namespace VelderFramework {

// One GET of a small text file (a list, a preload list), polled once per
// frame: the text of a 2xx answer, else the code with the request's error
// text (network error), `failedReason` (other codes) or, once `timeoutSec`
// (0.0: none) passed on the clock before the answer, 408 with `timeoutReason`.
struct VELDER_FRAMEWORK_EXPORT TextDownload {
    std::string connectionId;
    std::optional<RequestHeaders> requestHeader;
    std::string url;
    std::size_t maxBytes = 0;
    double timeoutSec = 0.0;
    std::string timeoutReason;
    std::string failedReason;
};

using TextGetSucceeded = std::function<void(const std::string& connectionId, int code,
                                            const ResponseHeaders& responseHeaders, const std::string& text)>;
using TextGetFailed = std::function<void(const std::string& connectionId, int code, const std::string& reason,
                                         const ResponseHeaders& responseHeaders)>;

// The clock and the client must outlive the task.
VELDER_FRAMEWORK_EXPORT platform::FrameTask DownloadTextFrameTask(const platform::Clock& clock, platform::HttpClient& http,
                                          TextDownload download, TextGetSucceeded succeeded, TextGetFailed failed);

}  // namespace VelderFramework
