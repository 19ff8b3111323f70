#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/http/http_request.h"
#include "platform/platform_export.h"
#include "platform/http/tls_trust.h"

namespace platform {

namespace detail {
class CurlMultiLoop;
}

// The engine's HTTP request facility.
//
// Every transfer runs on one background network thread; Send only queues the
// request, so the calling thread never waits for the network. Connections to
// the same host are kept alive and reused across requests; over TLS, HTTP/2
// is spoken with hosts that offer it, concurrent requests sharing one
// connection, and TLS sessions are resumed on new connections. TLS peers and host
// names are verified; redirects are not followed (a 3xx is the answer); only
// http and https URLs are fetched.
//
// Destroying the client aborts whatever is still running or queued (those
// requests finish as network errors) and joins the network thread.
class VELDER_PLATFORM_EXPORT HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts the transfer of a request that was set up completely and not
    // sent before. Any thread, a done notice's too: from there the request
    // starts in the network thread's next turn, with no wake-up.
    void Send(std::shared_ptr<HttpRequest> request);

    // How many of this client's requests have finished so far, whatever the
    // outcome: it grows only after a request's IsDone() turned true. A thread
    // that polls many requests reads it once per round and looks at its
    // requests only when it moved (read it before Send, so that no finish is
    // missed). Any thread.
    std::uint64_t CompletedCount() const noexcept;

    // The stall limit of every request sent from now on that sets none of
    // its own (HttpRequest::SetStallLimit); zero: none. Default
    // kDefaultStallLimit. Any thread.
    void SetStallLimit(std::chrono::milliseconds limit) noexcept;
    std::chrono::milliseconds StallLimit() const noexcept;

    // Whom requests sent from now on trust over TLS (a deployment's own CA
    // file, say). Any thread.
    void SetTlsTrust(TlsTrust trust);

private:
    std::shared_ptr<detail::CurlMultiLoop> loop_;
};

}  // namespace platform
