#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "framework/framework_export.h"
#include "framework/settings/backyard_settings.h"
#include "platform/clock/clock.h"
#include "platform/http/http_client.h"
#include "platform/http/http_header_list.h"
#include "platform/http/http_header_map.h"
#include "platform/http/http_request.h"
#include "platform/tasks/frame_task.h"

namespace VelderFramework {

namespace detail {
struct HttpRequestSpec;
}  // namespace detail

// The framework's one HTTP client.
//
// Each operation builds one request and returns it as a frame task that sends
// it, waits for the answer frame by frame and reports through exactly one of
// its two callbacks: `succeeded` for a status in 200..299, `failed` for any
// other status (reason "httpResponseCodeError:" + body), a network failure
// (code received, 0 when none was or it was a 2xx, the transfer library's text), or an expired time-out
// (408, "timeout. sec:" + timeoutSec, absent headers). The time-out runs on
// the clock's UTC time from the task's first step and is noticed at the next
// frame after it expires, by the frame's time of the runner advancing the
// task (the same clock in an app; the clock's own reading outside a runner);
// timeoutSec <= 0 waits without limit. The request is
// released in every outcome, and aborted when the task ends (or is destroyed)
// before the answer.
//
// The connection holds nothing but the services it was given, which must
// outlive the tasks; the tasks do not refer to the connection itself, so it
// may go away before them. Tasks and callbacks run on the main thread.
class VELDER_FRAMEWORK_EXPORT HTTPConnection {
public:
    using Bytes = platform::HttpBytes;
    // The response's fields, names compared without regard to case; absent
    // when the response carried none (as after a network failure).
    using ResponseHeaders = std::optional<platform::HttpHeaderMap>;
    // Request fields, sent in the list's order.
    using RequestHeaders = std::optional<platform::HttpHeaderList>;

    using TextSucceeded = std::function<void(const std::string& connectionId, int code,
                                             const ResponseHeaders& responseHeaders, const std::string& body)>;
    using BytesSucceeded = std::function<void(const std::string& connectionId, int code,
                                              const ResponseHeaders& responseHeaders, const Bytes& bodyBytes)>;
    using Failed = std::function<void(const std::string& connectionId, int code, const std::string& reason,
                                      const ResponseHeaders& responseHeaders)>;

    HTTPConnection(const platform::Clock& clock, platform::HttpClient& client);

    // The same connection with another limit on answer bodies (0: none). An
    // answer larger than the limit is cut off while it arrives and fails as
    // a network failure (code 0 for a 2xx, reason "answer too large: more
    // than N bytes"); by default the limit is HTTP_MAX_ANSWER_BYTES.
    HTTPConnection WithAnswerLimit(std::size_t maxAnswerBytes) const;

    platform::FrameTask Get(std::string connectionId, RequestHeaders requestHeader, std::string url,
                            TextSucceeded succeeded, Failed failed, double timeoutSec = 0.0) const;
    platform::FrameTask Post(std::string connectionId, RequestHeaders requestHeader, std::string url,
                             std::string data, TextSucceeded succeeded, Failed failed,
                             double timeoutSec = 0.0) const;
    platform::FrameTask Put(std::string connectionId, RequestHeaders requestHeader, std::string url,
                            std::string data, TextSucceeded succeeded, Failed failed, double timeoutSec = 0.0) const;
    platform::FrameTask Delete(std::string connectionId, RequestHeaders requestHeader, std::string url,
                               TextSucceeded succeeded, Failed failed, double timeoutSec = 0.0) const;

    platform::FrameTask GetByBytes(std::string connectionId, RequestHeaders requestHeader, std::string url,
                                   BytesSucceeded succeeded, Failed failed, double timeoutSec = 0.0) const;
    platform::FrameTask PostByBytes(std::string connectionId, RequestHeaders requestHeader, std::string url,
                                    std::string data, BytesSucceeded succeeded, Failed failed,
                                    double timeoutSec = 0.0) const;
    platform::FrameTask PutByBytes(std::string connectionId, RequestHeaders requestHeader, std::string url,
                                   std::string data, BytesSucceeded succeeded, Failed failed,
                                   double timeoutSec = 0.0) const;
    platform::FrameTask DeleteByBytes(std::string connectionId, RequestHeaders requestHeader, std::string url,
                                      BytesSucceeded succeeded, Failed failed, double timeoutSec = 0.0) const;

    // The body goes out unchanged; the answer comes back as bytes.
    platform::FrameTask Post(std::string connectionId, RequestHeaders requestHeader, std::string url, Bytes data,
                             BytesSucceeded succeeded, Failed failed, double timeoutSec = 0.0) const;
    platform::FrameTask Put(std::string connectionId, RequestHeaders requestHeader, std::string url, Bytes data,
                            BytesSucceeded succeeded, Failed failed, double timeoutSec = 0.0) const;

private:
    // Inside the library only, as the detail:: type it takes.
    VELDER_FRAMEWORK_NO_EXPORT platform::FrameTask run(detail::HttpRequestSpec spec, std::variant<TextSucceeded, BytesSucceeded> succeeded,
                            Failed failed) const;

    const platform::Clock& clock_;
    platform::HttpClient& client_;
    std::size_t maxAnswerBytes_ = BackyardSettings::HTTP_MAX_ANSWER_BYTES;
};

}  // namespace VelderFramework
