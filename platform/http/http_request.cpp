/*
 * Stores a request's set-up in its members and lets another thread ask for its end. Abort only
 * raises an atomic flag and wakes the attached network loop, if that still exists; it does not
 * write any result itself.
 */
#include "platform/http/http_request.h"

#include "platform/http/detail/curl_multi_loop.h"

namespace platform {

HttpRequest::HttpRequest(HttpMethod method, std::string url) : method_(method), url_(std::move(url)) {}

void HttpRequest::AddHeader(std::string name, std::string value) {
    headers_.Set(std::move(name), std::move(value));
}

void HttpRequest::SetBody(HttpBytes body) { body_ = std::move(body); }

// An empty view still engages the optional, so HasBody() turns true.
void HttpRequest::SetBody(std::string_view body) { body_ = HttpBytes(body.begin(), body.end()); }

void HttpRequest::SetDownloadFile(std::filesystem::path path) { downloadPath_ = std::move(path); }

void HttpRequest::SetDownloadPartialFile(std::filesystem::path partialFile, std::string validator) {
    partialPath_ = std::move(partialFile);
    partialValidator_ = std::move(validator);
}

void HttpRequest::SetDownloadObserver(DownloadObserver observer) { downloadObserver_ = std::move(observer); }

void HttpRequest::SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

void HttpRequest::attach(std::weak_ptr<detail::CurlMultiLoop> loop) {
    std::lock_guard lock(loopMutex_);
    loop_ = std::move(loop);
}

void HttpRequest::Abort() {
    if (IsDone()) return;
    // Raised before the wake-up, so a loop that wakes finds the flag already set.
    abortRequested_.store(true, std::memory_order_release);
    std::shared_ptr<detail::CurlMultiLoop> loop;
    {
        // The lock covers only the copy; the shared_ptr then keeps the loop alive through
        // WakeForAbort, which runs without this mutex held.
        std::lock_guard lock(loopMutex_);
        loop = loop_.lock();
    }
    // Not sent yet: the flag is enough, Send finishes it at once.
    if (loop) loop->WakeForAbort();
}

}  // namespace platform
