/*
 * Turns each HTTP operation into a request description and hands it to run, which adds the answer
 * limit and lets detail::RunHttpRequest make the frame task. The operations differ in method, in
 * body and in whether the success callback takes text or bytes; sending, waiting and reporting are
 * the same for all of them. Arguments are taken by value and moved along, so the task owns them
 * and the caller's variables need not outlive the call.
 */
#include "framework/connections/http/http_connection.h"

#include <utility>

#include "framework/connections/http/detail/http_request_task.h"

namespace VelderFramework {
namespace {

using platform::HttpMethod;

// Copies the chars one for one without checking them: a string already in UTF-8 goes out
// unchanged, so "é" held as C3 A9 is sent as those two bytes.
platform::HttpBytes Utf8Bytes(const std::string& text) { return platform::HttpBytes(text.begin(), text.end()); }

}  // namespace

// Both services are kept by reference, so temporaries must not be passed.
HTTPConnection::HTTPConnection(const platform::Clock& clock, platform::HttpClient& client)
    : clock_(clock), client_(client) {}

HTTPConnection HTTPConnection::WithAnswerLimit(std::size_t maxAnswerBytes) const {
    // The copy refers to the same clock and client. Only the copy's limit changes, and tasks made
    // earlier keep the limit already written into their description.
    HTTPConnection limited(*this);
    limited.maxAnswerBytes_ = maxAnswerBytes;
    return limited;
}

platform::FrameTask HTTPConnection::run(detail::HttpRequestSpec spec, detail::HttpSucceeded succeeded, Failed failed) const {
    // The operations leave this field at its default of 0, which would mean no limit. Every
    // operation passes through here, so the limit is set in one place.
    spec.maxAnswerBytes = maxAnswerBytes_;
    // The task gets the addresses of the services rather than of this connection, which is why the
    // connection may be a short-lived object such as the result of WithAnswerLimit.
    return detail::RunHttpRequest(&clock_, &client_, std::move(spec), std::move(succeeded), std::move(failed));
}

platform::FrameTask HTTPConnection::Get(std::string connectionId, RequestHeaders requestHeader, std::string url,
                                        TextSucceeded succeeded, Failed failed, double timeoutSec) const {
    // The values fill HttpRequestSpec by position, so their order must follow its fields;
    // connectionId and url are both strings, and swapping them would still compile. nullopt means
    // that no body is set at all.
    return run({HttpMethod::Get, std::move(connectionId), std::move(requestHeader), std::move(url), std::nullopt, timeoutSec},
        std::move(succeeded), std::move(failed));
}

platform::FrameTask HTTPConnection::Post(std::string connectionId, RequestHeaders requestHeader, std::string url,
                                         std::string data, TextSucceeded succeeded, Failed failed,
                                         double timeoutSec) const {
    // The body is present even for empty data: "" sends a body of zero bytes, unlike the nullopt
    // of Get and Delete.
    return run({HttpMethod::Post, std::move(connectionId), std::move(requestHeader), std::move(url),
                                   Utf8Bytes(data), timeoutSec},
                                  std::move(succeeded), std::move(failed));
}

platform::FrameTask HTTPConnection::Put(std::string connectionId, RequestHeaders requestHeader, std::string url,
                                        std::string data, TextSucceeded succeeded, Failed failed,
                                        double timeoutSec) const {
    return run({HttpMethod::Put, std::move(connectionId), std::move(requestHeader), std::move(url),
                                   Utf8Bytes(data), timeoutSec},
                                  std::move(succeeded), std::move(failed));
}

platform::FrameTask HTTPConnection::Delete(std::string connectionId, RequestHeaders requestHeader, std::string url,
                                           TextSucceeded succeeded, Failed failed, double timeoutSec) const {
    // Delete carries no body, and its signature offers no way to pass one.
    return run({HttpMethod::Delete, std::move(connectionId), std::move(requestHeader),
                                   std::move(url), std::nullopt, timeoutSec},
                                  std::move(succeeded), std::move(failed));
}

platform::FrameTask HTTPConnection::GetByBytes(std::string connectionId, RequestHeaders requestHeader,
                                               std::string url, BytesSucceeded succeeded, Failed failed,
                                               double timeoutSec) const {
    // The same request as Get. The type of succeeded selects the variant's alternative, and with
    // it whether the answer is decoded as UTF-8 or handed over as raw bytes.
    return run({HttpMethod::Get, std::move(connectionId), std::move(requestHeader), std::move(url), std::nullopt, timeoutSec},
        std::move(succeeded), std::move(failed));
}

platform::FrameTask HTTPConnection::PostByBytes(std::string connectionId, RequestHeaders requestHeader,
                                                std::string url, std::string data, BytesSucceeded succeeded,
                                                Failed failed, double timeoutSec) const {
    // Only the answer is in bytes here; the data is still text and is converted as in the text
    // form of Post.
    return run({HttpMethod::Post, std::move(connectionId), std::move(requestHeader), std::move(url),
                                   Utf8Bytes(data), timeoutSec},
                                  std::move(succeeded), std::move(failed));
}

platform::FrameTask HTTPConnection::PutByBytes(std::string connectionId, RequestHeaders requestHeader,
                                               std::string url, std::string data, BytesSucceeded succeeded,
                                               Failed failed, double timeoutSec) const {
    // A failure reaches failed with a text reason here too, since the bytes form concerns the
    // success callback alone.
    return run({HttpMethod::Put, std::move(connectionId), std::move(requestHeader), std::move(url),
                                   Utf8Bytes(data), timeoutSec},
                                  std::move(succeeded), std::move(failed));
}

platform::FrameTask HTTPConnection::DeleteByBytes(std::string connectionId, RequestHeaders requestHeader,
                                                  std::string url, BytesSucceeded succeeded, Failed failed,
                                                  double timeoutSec) const {
    // timeoutSec goes through unchanged in each operation; 0 or less means waiting without limit,
    // and the time starts with the task's first step, not with this call.
    return run({HttpMethod::Delete, std::move(connectionId), std::move(requestHeader),
                                   std::move(url), std::nullopt, timeoutSec},
                                  std::move(succeeded), std::move(failed));
}

platform::FrameTask HTTPConnection::Post(std::string connectionId, RequestHeaders requestHeader, std::string url,
                                         Bytes data, BytesSucceeded succeeded, Failed failed,
                                         double timeoutSec) const {
    // Moved into the description without conversion, so a caller that moves a large buffer in
    // avoids copying it.
    return run({HttpMethod::Post, std::move(connectionId), std::move(requestHeader), std::move(url),
                                   std::move(data), timeoutSec},
                                  std::move(succeeded), std::move(failed));
}

platform::FrameTask HTTPConnection::Put(std::string connectionId, RequestHeaders requestHeader, std::string url,
                                        Bytes data, BytesSucceeded succeeded, Failed failed, double timeoutSec) const {
    // data becomes an engaged body even when the vector is empty, as in the text form.
    return run({HttpMethod::Put, std::move(connectionId), std::move(requestHeader), std::move(url),
                                   std::move(data), timeoutSec},
                                  std::move(succeeded), std::move(failed));
}

}  // namespace VelderFramework
