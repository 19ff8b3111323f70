#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/http/detail/wake_event.h"
#include "platform/http/http_request.h"
#include "platform/http/tls_trust.h"

namespace platform::detail {

class CurlTransfer;

// The network thread: one libcurl multi handle that drives every transfer.
//
// Other threads hand requests over through a locked queue and raise a wake
// event in the multi's poll set only when the thread sleeps (once per sleep);
// everything else (easy handles, transfers,
// the connection cache kept in the multi handle) belongs to the network
// thread alone.
class CurlMultiLoop : public std::enable_shared_from_this<CurlMultiLoop> {
public:
    CurlMultiLoop();
    ~CurlMultiLoop();
    CurlMultiLoop(const CurlMultiLoop&) = delete;
    CurlMultiLoop& operator=(const CurlMultiLoop&) = delete;

    void Start();
    // Aborts every transfer, finishes every queued request and joins the
    // thread. Requests submitted afterwards are finished as aborted at once.
    void Stop();

    void Submit(std::shared_ptr<HttpRequest> request);
    // A request's abort flag was set: look at the running transfers.
    void WakeForAbort();
    // Requests finished so far; counted after each one's done flag is set.
    std::uint64_t CompletedCount() const noexcept { return completed_.load(std::memory_order_acquire); }
    // The stall limit of requests that set none; read when each one starts.
    void SetDefaultStallLimit(std::chrono::milliseconds limit) noexcept {
        defaultStallMs_.store(limit.count(), std::memory_order_relaxed);
    }
    std::chrono::milliseconds DefaultStallLimit() const noexcept {
        return std::chrono::milliseconds(defaultStallMs_.load(std::memory_order_relaxed));
    }

    // Whom requests trust over TLS; read when each one starts.
    void SetTlsTrust(TlsTrust trust);

private:
    void run();
    // Marks the thread asleep unless work is waiting; false when it is.
    bool prepareToSleep();
    // Waits for socket activity, the wake event or the next stall check.
    void sleep();
    // Under the lock: whether a hand-over has to wake the thread (once per sleep).
    bool needsWake();
    void start(std::shared_ptr<HttpRequest> request, std::shared_ptr<const TlsTrust> trust);
    void abortFlagged();
    void collectFinished();
    // Gives up the transfers through which nothing passed for their stall
    // limit; a scan only once the earliest limit may have passed.
    void endStalled();
    // How long the sleeping poll may last: until the next stall check at most.
    int pollTimeoutMs() const;
    void finish(CurlTransfer& transfer, CURLcode result);
    // Learns from a finished transfer whether its host multiplexes over TLS.
    void rememberHost(const CurlTransfer& transfer);
    void finishWithError(CurlTransfer& transfer, const std::string& text);
    void release(CurlTransfer& transfer);
    void finishUnsent(HttpRequest& request, const char* text);
    void countCompletion() noexcept { completed_.fetch_add(1, std::memory_order_release); }
    CURL* takeEasy();

    struct ShareCleanup {
        void operator()(CURLSH* share) const noexcept { curl_share_cleanup(share); }
    };
    // First: it goes last, after every easy handle that uses it.
    std::unique_ptr<CURLSH, ShareCleanup> share_;
    CURLM* multi_;
    std::thread thread_;
    WakeEvent wake_;

    std::mutex mutex_;  // guards the fields up to thread-only below
    std::vector<std::shared_ptr<HttpRequest>> incoming_;
    bool wakePending_ = false;
    // The thread is in (or about to enter) its sleeping poll: only then does
    // a hand-over pay for a wake-up.
    bool sleeping_ = false;
    bool abortPending_ = false;
    bool stopping_ = false;
    std::shared_ptr<const TlsTrust> trust_ = std::make_shared<const TlsTrust>();

    // Network thread only.
    std::unordered_map<CurlTransfer*, std::unique_ptr<CurlTransfer>> running_;
    std::vector<CURL*> idleEasy_;
    // Hosts ("https://host:port") whose answers came over TLS without
    // multiplexing: a burst to them opens its connections at once instead
    // of waiting for the first handshake. Network thread only; bounded.
    std::unordered_set<std::string> singleStreamHosts_;
    std::uint64_t serial_ = 0;
    // No transfer can have stalled before this (an earlier time only costs a scan).
    std::chrono::steady_clock::time_point nextStallCheck_ = std::chrono::steady_clock::time_point::max();

    // On a line of its own: pollers on other threads read it every frame.
    alignas(64) std::atomic<std::uint64_t> completed_{0};
    std::atomic<std::int64_t> defaultStallMs_{kDefaultStallLimit.count()};
};

}  // namespace platform::detail
