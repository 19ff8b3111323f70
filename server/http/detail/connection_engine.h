#pragma once

#include <system_error>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock/clock.h"
#include "server/config/connection_limits.h"
#include "server/http/connection_counts.h"
#include "server/http/web_router.h"

namespace game_server::web::detail {

class TlsContext;

// The event loop beneath web::Server: accepts, reads each request whole
// (head, then body) without blocking a thread, hands it to the handler pool,
// writes the answer back, and sweeps the connections past their limits.
class ConnectionEngine {
public:
    // With `tls`, every connection is TLS: the handshake first, then HTTP.
    ConnectionEngine(const Router& router, const platform::Clock& clock, ConnectionLimits limits,
                     std::size_t maxBody, std::shared_ptr<TlsContext> tls = nullptr);
    ~ConnectionEngine();
    ConnectionEngine(const ConnectionEngine&) = delete;
    ConnectionEngine& operator=(const ConnectionEngine&) = delete;

    // Empty when the socket listens; else why it does not (the system's reason).
    std::error_code Bind(const std::string& host, std::uint16_t port);
    std::uint16_t Port() const;
    // Runs the loop on the calling thread until Stop() has finished.
    void Run();
    bool Running() const;
    // Any thread; a snapshot that may be a step behind the loop.
    ConnectionCounts Counts() const;
    // Any thread; idempotent.
    void Stop();

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace game_server::web::detail
