#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/http/http_header_list.h"
#include "platform/http/http_header_map.h"
#include "platform/http/http_method.h"
#include "platform/platform_export.h"

namespace platform {

// What a request gets unless it sets its own.
// An error (non-2xx) answer's body is kept only as a reason text.
inline constexpr std::size_t kDefaultMaxErrorBodyBytes = 64u * 1024;
// A transfer through which no byte arrived for this long is given up.
inline constexpr std::chrono::milliseconds kDefaultStallLimit{30'000};

namespace detail {
class CurlMultiLoop;
class CurlTransfer;
}  // namespace detail

using HttpBytes = std::vector<std::uint8_t>;

// One HTTP transfer: what to send, and once IsDone() what came back.
//
// The request is shared between the thread that sends it and the client's
// network thread (hold it in a shared_ptr). Set it up completely before
// HttpClient::Send; from then on only IsDone() and Abort() may be called until
// IsDone() answers true, after which the results are stable and may be read
// by whoever saw the flag. The network thread writes every result before it
// sets the flag (release), so a reader that saw it (acquire) reads them safely.
class VELDER_PLATFORM_EXPORT HttpRequest {
public:
    HttpRequest(HttpMethod method, std::string url);
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // --- set-up, before Send ---

    // Adds a header field; fields are sent in the order added, and a name
    // added again (in any case) takes the new value in its first place. The
    // client adds none of its own beyond what HTTP needs (Host, Content-Length,
    // a default Accept and, with a body, a default Content-Type). A name that
    // is not an HTTP token, or a value with CR, LF or NUL, is never sent: the
    // request then ends as a network error without any traffic.
    void AddHeader(std::string name, std::string value);
    // A raw body, sent with an explicit Content-Length (never chunked). An
    // empty body still sends "Content-Length: 0". Without a call no body is sent.
    void SetBody(HttpBytes body);
    void SetBody(std::string_view body);
    // Writes a successful (2xx) response's body into `path` instead of memory:
    // the data goes to a temporary file next to it that is renamed onto `path`
    // only when the transfer completed, so a failed download leaves nothing
    // behind and an earlier file at `path` untouched. Other answers' bodies
    // are collected in memory as usual.
    void SetDownloadFile(std::filesystem::path path);
    // Makes the file download (SetDownloadFile) resumable: the body goes to `partialFile`
    // (instead of a temporary file of its own), which is kept when the
    // transfer fails or is aborted, so a later request can continue it. When
    // the file already holds bytes and `validator` (an entity tag or a
    // Last-Modified date the server gave for them) is not empty, only the
    // missing bytes are asked for, guarded by "If-Range"; an answer with the
    // whole file (200) starts the file over. Without a validator the file is
    // started over. On completion it is renamed onto the download path.
    void SetDownloadPartialFile(std::filesystem::path partialFile, std::string validator);
    // Sees a file download's answer and body bytes as they are written, on
    // the network thread. `onStart` comes once the answer's status and fields
    // are known, before its first body byte, with the offset in the file
    // where the body lands (the resume offset, or 0 when starting over). A
    // callback answering false ends the transfer as a network error.
    struct DownloadObserver {
        std::function<bool(int status, const HttpHeaderMap& headers, std::uint64_t offset)> onStart;
        std::function<bool(std::span<const std::uint8_t> bytes)> onBytes;
    };
    void SetDownloadObserver(DownloadObserver observer);
    // Limits the whole transfer; a transfer that takes longer ends as a
    // network error. Zero (the default) means no limit; the stall limit
    // (SetStallLimit) holds either way.
    void SetTimeout(std::chrono::milliseconds timeout);
    // Limits the response body to `bytes`, in memory or in the download file;
    // zero (the default) means no limit. A body that grows past it is cut off
    // while it is received, so no more than `bytes` are ever kept, and the
    // transfer ends as a network error "answer too large: more than N bytes"
    // (a download leaves nothing behind). An error answer's body is cut
    // instead (SetMaxErrorBodyBytes).
    void SetMaxResponseBytes(std::size_t bytes) { maxResponseBytes_ = bytes; }
    // Limits the body of an answer whose status is not 2xx (kept in memory
    // whatever else the request does) to `bytes`; zero means no limit beyond
    // SetMaxResponseBytes. Such a body is only a reason text: past the limit
    // the first `bytes` are kept, the rest is never read (the connection is
    // closed, or on HTTP/2 the stream reset), ErrorBodyTruncated() turns true, and the answer stays an
    // answer with its status, not a network error. Default
    // kDefaultMaxErrorBodyBytes; the smaller of this and SetMaxResponseBytes holds.
    void SetMaxErrorBodyBytes(std::size_t bytes) { maxErrorBodyBytes_ = bytes; }
    // Gives the transfer up as a network error ("stalled: ...") once no byte
    // came (nor went out) for `limit`, from the start (connecting included)
    // to the end, whatever the time-out. Bytes dripping in at less than 16 a
    // second (a host holding the transfer open) count as none. Zero: no stall limit. Without a
    // call the client's stall limit holds (HttpClient::SetStallLimit).
    void SetStallLimit(std::chrono::milliseconds limit) { stallLimit_ = limit; }
    // Called once, on the network thread, right after IsDone() turned true
    // (so a waiter can be woken instead of polling). It must be quick: it may
    // Send another request to the client, never wait for one.
    void SetDoneNotice(std::function<void()> notice) { doneNotice_ = std::move(notice); }

    HttpMethod Method() const { return method_; }
    const std::string& Url() const { return url_; }
    const HttpHeaderList& Headers() const { return headers_; }
    bool HasBody() const { return body_.has_value(); }
    std::chrono::milliseconds Timeout() const { return timeout_; }

    // --- any thread, any time ---

    // Ends the transfer as a network error ("aborted") unless it is done
    // already. Completion is asynchronous: IsDone() turns true shortly after.
    void Abort();
    bool IsDone() const noexcept { return done_.load(std::memory_order_acquire); }

    // --- results, valid once IsDone() ---

    // The response's status code; 0 when no response was received, and when
    // the transfer failed after a 2xx status (a success cut short is none).
    int StatusCode() const { return statusCode_; }
    // The response's header fields; absent when the response had none (as
    // after a network failure).
    const std::optional<HttpHeaderMap>& ResponseHeaders() const { return responseHeaders_; }
    // Hands the fields over to a reader that is done with the request.
    std::optional<HttpHeaderMap> TakeResponseHeaders() { return std::move(responseHeaders_); }
    // The collected response body (empty for a completed file download).
    const HttpBytes& Body() const { return responseBody_; }
    HttpBytes TakeBody() { return std::move(responseBody_); }
    // True when the transfer failed below HTTP: no connection, name
    // resolution, reset, time-out, abort, an unusable URL (only http and https
    // are spoken) or header field, or the download file not writable.
    bool IsNetworkError() const { return networkError_; }
    // The transfer library's description of the network error; empty otherwise.
    const std::string& ErrorText() const { return errorText_; }
    // Why writing the download file failed (no space, file too large...);
    // empty when it did not.
    const std::error_code& FileError() const { return fileError_; }
    // Where a resumed file download continued; 0 when it started from the start.
    std::uint64_t ResumedFrom() const { return resumedFrom_; }
    // True when an error answer's body was longer than its limit and only
    // its first bytes are in Body() (SetMaxErrorBodyBytes).
    bool ErrorBodyTruncated() const { return errorBodyTruncated_; }
    // True when the transfer saw where the body ends: a Content-Length that
    // was met, the last chunk of a chunked body, the end of an HTTP/2 or
    // HTTP/3 stream, or an answer that has no body by its status. False for a
    // body that only ended with the connection (HTTP/1.0 style, no length):
    // a cut there looks like the end. False after any failure.
    bool BodyEndVerified() const { return bodyEndVerified_; }
    // The HTTP version the answer came in: 10, 11, 20 (HTTP/2, negotiated
    // over TLS when the host offers it) or 30; 0 when no answer came.
    int HttpVersion() const { return httpVersion_; }
    // How many connections the transfer opened itself: 0 when it went over
    // one that was open already (kept alive, or shared with other requests
    // as HTTP/2 does), 1 for a new one, more after failed attempts.
    int NewConnections() const { return newConnections_; }

private:
    friend class detail::CurlMultiLoop;
    friend class detail::CurlTransfer;

    // Called by the network thread once every result is written.
    void markDone() noexcept {
        // Taken out first: once the flag is set the request belongs to its reader.
        const std::function<void()> notice = std::move(doneNotice_);
        done_.store(true, std::memory_order_release);
        if (notice) notice();
    }
    bool abortRequested() const noexcept { return abortRequested_.load(std::memory_order_acquire); }
    VELDER_PLATFORM_NO_EXPORT void attach(std::weak_ptr<detail::CurlMultiLoop> loop);
    // True only for the first Send of this request.
    bool claimSend() noexcept { return !sent_.exchange(true, std::memory_order_acq_rel); }

    // Set-up: written before Send, read by the network thread afterwards.
    HttpMethod method_;
    std::string url_;
    HttpHeaderList headers_;
    std::optional<HttpBytes> body_;
    std::optional<std::filesystem::path> downloadPath_;
    std::chrono::milliseconds timeout_{0};
    std::size_t maxResponseBytes_ = 0;
    std::size_t maxErrorBodyBytes_ = kDefaultMaxErrorBodyBytes;
    std::optional<std::chrono::milliseconds> stallLimit_;
    std::optional<std::filesystem::path> partialPath_;
    std::string partialValidator_;
    DownloadObserver downloadObserver_;
    std::function<void()> doneNotice_;

    // Results: written by the network thread before done_.
    int statusCode_ = 0;
    std::optional<HttpHeaderMap> responseHeaders_;
    HttpBytes responseBody_;
    bool networkError_ = false;
    std::string errorText_;
    std::error_code fileError_;
    std::uint64_t resumedFrom_ = 0;
    bool errorBodyTruncated_ = false;
    bool bodyEndVerified_ = false;
    int httpVersion_ = 0;
    int newConnections_ = 0;

    std::atomic<bool> sent_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> abortRequested_{false};
    std::mutex loopMutex_;  // guards loop_ between Send and Abort on different threads
    std::weak_ptr<detail::CurlMultiLoop> loop_;
};

}  // namespace platform
