/*
 * Runs HTTP transfers on one network thread around a libcurl multi handle. Other threads leave
 * requests, abort notices, trust settings and the stop flag under the mutex, and run() takes the
 * queue and flags over as one batch per turn. Each turn starts or refuses the batch, ends aborted
 * transfers, lets libcurl move data, collects results, ends stalled transfers, and sleeps if
 * nothing new came in. A started request lives in running_ until finish or finishWithError
 * releases it, which returns its easy handle to a pool for later requests.
 */
#include "platform/http/detail/curl_multi_loop.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/http/detail/curl_transfer.h"

namespace platform::detail {
namespace {

constexpr char kAbortedText[] = "aborted";
constexpr char kShutDownText[] = "aborted: the HTTP client shut down";
constexpr int kPollTimeoutMs = 1000;
constexpr std::size_t kMaxIdleEasyHandles = 256;
constexpr std::size_t kMaxRememberedHosts = 256;

// "https://host:port" of an https URL, lower case; empty for any other URL.
std::string TlsHostOf(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size()) return {};
    std::string host(url.substr(0, url.find_first_of("/?#", kScheme.size())));
    for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!host.starts_with(kScheme)) return {};
    return host;
}
// libcurl sizes its connection cache to four times the easy handles added at
// the moment. Ours come and go with the requests, so a lull between them
// would close kept-alive connections that the next burst then opens anew.
constexpr long kCachedConnections = 256;

}  // namespace

CurlMultiLoop::CurlMultiLoop() : share_(curl_share_init()), multi_(curl_multi_init()) {
    if (!multi_) throw std::runtime_error("curl_multi_init failed");
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kCachedConnections);
    // Concurrent requests to an HTTP/2 host go as streams of one connection.
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    // The easy handles share their TLS sessions (connections and names the
    // multi handle shares already). No lock functions: only the network
    // thread uses the share.
    if (!share_ || curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        // The destructor does not run when the constructor throws, so the raw multi handle is
        // freed by hand; share_ frees itself.
        curl_multi_cleanup(multi_);
        throw std::runtime_error("curl_share_init failed");
    }
}

CurlMultiLoop::~CurlMultiLoop() {
    // Joining first leaves the pool and the multi handle without another user. The easy handles go
    // before share_, which is destroyed after this body.
    Stop();
    for (CURL* easy : idleEasy_) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi_);
}

void CurlMultiLoop::Start() {
    thread_ = std::thread([this] { run(); });
}

void CurlMultiLoop::Stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a concurrent Submit either queues before the thread's last batch
        // or sees the flag and finishes its request itself.
        stopping_ = true;
    }
    wake_.Raise();
    // The check lets the destructor call this again after an explicit Stop.
    if (thread_.joinable()) thread_.join();
}

void CurlMultiLoop::Submit(std::shared_ptr<HttpRequest> request) {
    if (!request->claimSend()) return;  // a request is sent once
    // weak_from_this is empty unless a shared_ptr owns the loop.
    request->attach(weak_from_this());
    bool queued = false;
    bool needWake = false;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            incoming_.push_back(request);
            queued = true;
            // Decided under the lock because needsWake changes wakePending_; the raise itself
            // waits until the lock is released, so the woken thread does not block on it.
            needWake = needsWake();
        }
    }
    if (!queued) {
        // Shut down already: nothing will carry it, so it ends here.
        finishUnsent(*request, kShutDownText);
        return;
    }
    if (needWake) wake_.Raise();
}

void CurlMultiLoop::WakeForAbort() {
    bool needWake = false;
    {
        std::lock_guard lock(mutex_);
        abortPending_ = true;
        needWake = needsWake();
    }
    if (needWake) wake_.Raise();
}

void CurlMultiLoop::run() {
    std::vector<std::shared_ptr<HttpRequest>> incoming;
    std::shared_ptr<const TlsTrust> trust;
    for (;;) {
        bool aborts = false;
        bool stop = false;
        {
            // Everything handed over since the last turn, in one batch.
            std::lock_guard lock(mutex_);
            incoming.swap(incoming_);
            aborts = std::exchange(abortPending_, false);
            wakePending_ = false;
            // From here on hand-overs raise nothing, because prepareToSleep looks at the queue
            // again before the next poll.
            sleeping_ = false;
            stop = stopping_;
            // The whole batch shares one trust object; a later SetTlsTrust replaces the pointer
            // and leaves started transfers with the old one.
            if (!incoming.empty()) trust = trust_;
        }
        for (auto& request : incoming) {
            if (stop) {
                finishUnsent(*request, kShutDownText);
            } else {
                start(std::move(request), trust);
            }
        }
        incoming.clear();
        if (stop) break;
        if (aborts) abortFlagged();

        int stillRunning = 0;
        curl_multi_perform(multi_, &stillRunning);
        collectFinished();
        endStalled();
        if (prepareToSleep()) sleep();
    }

    while (!running_.empty()) finishWithError(*running_.begin()->second, kShutDownText);
}

bool CurlMultiLoop::needsWake() {
    // A thread that is not asleep looks at the queue before it sleeps.
    return sleeping_ && !std::exchange(wakePending_, true);
}

bool CurlMultiLoop::prepareToSleep() {
    std::lock_guard lock(mutex_);
    // Checked in the same locked section that sets sleeping_. With a gap between them, a hand-over
    // could see an awake thread, skip the raise and wait out the poll.
    if (!incoming_.empty() || abortPending_ || stopping_) return false;
    sleeping_ = true;
    return true;
}

void CurlMultiLoop::sleep() {
    curl_waitfd wake{wake_.Fd(), CURL_WAIT_POLLIN, 0};
    curl_multi_poll(multi_, &wake, 1, pollTimeoutMs(), nullptr);
    // Lowered before the next turn reads the queue; a raise that comes in
    // between only costs one more turn.
    if (wake.revents != 0) wake_.Take();
}

void CurlMultiLoop::endStalled() {
    if (running_.empty()) {
        nextStallCheck_ = std::chrono::steady_clock::time_point::max();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < nextStallCheck_) return;
    // Rebuilt from the transfers that remain: with deadlines at 12 s and 15 s and now at 12 s, the
    // first is ended and the next check is at 15 s.
    nextStallCheck_ = std::chrono::steady_clock::time_point::max();
    // Collected first, because finishWithError erases from running_ and would invalidate the
    // loop's iterator.
    std::vector<CurlTransfer*> stalled;
    for (auto& [key, transfer] : running_) {
        const auto deadline = transfer->StallDeadline(now);
        if (!deadline) continue;
        if (*deadline <= now) stalled.push_back(key);
        else if (*deadline < nextStallCheck_) nextStallCheck_ = *deadline;
    }
    for (CurlTransfer* transfer : stalled) finishWithError(*transfer, transfer->StallText());
}

int CurlMultiLoop::pollTimeoutMs() const {
    if (nextStallCheck_ == std::chrono::steady_clock::time_point::max()) return kPollTimeoutMs;
    // Rounded up, so 0.4 ms left polls for 1 ms rather than spinning with 0. A deadline already
    // past gives 0, one 5 s away gives 1000.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextStallCheck_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kPollTimeoutMs));
}

void CurlMultiLoop::SetTlsTrust(TlsTrust trust) {
    auto shared = std::make_shared<const TlsTrust>(std::move(trust));
    const std::lock_guard lock(mutex_);
    trust_ = std::move(shared);
}

void CurlMultiLoop::start(std::shared_ptr<HttpRequest> request, std::shared_ptr<const TlsTrust> trust) {
    auto transfer = std::make_unique<CurlTransfer>(takeEasy(), std::move(request), ++serial_, DefaultStallLimit(),
                                                   std::move(trust));
    CurlTransfer& ref = *transfer;
    // Stored before any step that can fail, since finishWithError ends in release, which erases
    // the transfer from running_ by its address.
    running_.emplace(&ref, std::move(transfer));
    if (ref.Request().abortRequested()) {
        finishWithError(ref, kAbortedText);
        return;
    }
    std::string error;
    const bool waitForMultiplexing = !singleStreamHosts_.contains(TlsHostOf(ref.Request().Url()));
    if (!ref.Prepare(error, waitForMultiplexing)) {
        finishWithError(ref, error);
        return;
    }
    const CURLMcode added = curl_multi_add_handle(multi_, ref.Easy());
    if (added != CURLM_OK) {
        finishWithError(ref, curl_multi_strerror(added));
        return;
    }
    // Only ever moves the check earlier: with the next one 30 s away, a request limited to 10 s
    // brings it to 10 s.
    if (const auto deadline = ref.StallDeadline(std::chrono::steady_clock::now());
        deadline && *deadline < nextStallCheck_)
        nextStallCheck_ = *deadline;
}

void CurlMultiLoop::abortFlagged() {
    std::vector<CurlTransfer*> flagged;
    for (auto& [key, transfer] : running_) {
        if (transfer->Request().abortRequested()) flagged.push_back(key);
    }
    for (CurlTransfer* transfer : flagged) finishWithError(*transfer, kAbortedText);
}

void CurlMultiLoop::collectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        char* priv = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &priv);
        // The message is invalid once the handle is removed: read the result first.
        const CURLcode result = message->data.result;
        // Prepare stored this pointer, and a handle is added only after Prepare succeeded. The
        // transfer is gone after this call.
        finish(*reinterpret_cast<CurlTransfer*>(priv), result);
    }
}

void CurlMultiLoop::finish(CurlTransfer& transfer, CURLcode result) {
    curl_multi_remove_handle(multi_, transfer.Easy());
    rememberHost(transfer);
    transfer.Finish(result);
    // Counted after Finish has marked the request done, so a thread that sees the new count finds
    // the request complete.
    countCompletion();
    release(transfer);
}

void CurlMultiLoop::rememberHost(const CurlTransfer& transfer) {
    const int version = transfer.AnsweredHttpVersion();
    if (version == 0) return;
    std::string host = TlsHostOf(transfer.Request().Url());
    if (host.empty()) return;
    if (version >= 20) {
        // A host that now answers with HTTP/2 or later is waited for again.
        singleStreamHosts_.erase(host);
        return;
    }
    // A full set starts over; the cost is learning those hosts again.
    if (singleStreamHosts_.size() >= kMaxRememberedHosts) singleStreamHosts_.clear();
    singleStreamHosts_.insert(std::move(host));
}

void CurlMultiLoop::finishWithError(CurlTransfer& transfer, const std::string& text) {
    // Removing a handle that was never added is a harmless no-op.
    curl_multi_remove_handle(multi_, transfer.Easy());
    transfer.FinishWithError(text);
    countCompletion();
    release(transfer);
}

void CurlMultiLoop::release(CurlTransfer& transfer) {
    // Read before the erase, which destroys the transfer; its destructor also clears the handle's
    // pointers into it, so the handle can be pooled afterwards.
    CURL* easy = transfer.Easy();
    running_.erase(&transfer);
    if (idleEasy_.size() < kMaxIdleEasyHandles) {
        idleEasy_.push_back(easy);
    } else {
        curl_easy_cleanup(easy);
    }
}

void CurlMultiLoop::finishUnsent(HttpRequest& request, const char* text) {
    request.statusCode_ = 0;
    request.networkError_ = true;
    request.errorText_ = text;
    // Last of the request's changes, so whoever sees it done can read the error fields. This runs
    // on the submitting thread or the network thread.
    request.markDone();
    countCompletion();
}

CURL* CurlMultiLoop::takeEasy() {
    if (!idleEasy_.empty()) {
        CURL* easy = idleEasy_.back();
        idleEasy_.pop_back();
        return easy;
    }
    CURL* easy = curl_easy_init();
    if (!easy) throw std::runtime_error("curl_easy_init failed");
    // Done once per handle: pooled ones keep these options, and Prepare sets what differs between
    // requests.
    CurlTransfer::ConfigureNewHandle(easy, share_.get());
    return easy;
}

}  // namespace platform::detail
