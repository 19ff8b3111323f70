#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock/clock.h"
#include "server/config/connection_limits.h"
#include "server/http/connection_counts.h"
#include "server/http/tls_files.h"
#include "server/http/web_message.h"
#include "server/http/web_router.h"

namespace game_server::web {

namespace detail {
class ConnectionEngine;
class TlsContext;
}

// The game server's HTTP/1.1 server: routes and handlers set up first, then
// bound and run. One event thread (the one in listen_after_bind) reads and
// writes every connection; a handler runs on a pool of its own only once
// its whole request is in, so a client that sends slowly, or not at all,
// holds no handler thread. The limits (on the server's clock) cut off a
// request that takes too long and idle keep-alive connections past their
// time or number.
class Server {
public:
    using Handler = Router::Handler;
    using HandlerResponse = Router::HandlerResponse;

    explicit Server(const platform::Clock& clock, ConnectionLimits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // `pattern` is a regular expression the whole decoded path must match.
    Server& Get(const std::string& pattern, Handler handler);
    // A GET route whose handler does nothing but a few quick calls on local
    // files (no database, no peer): it runs on the event thread, sparing the
    // hand-over to a handler thread and back, and is matched before the
    // other routes. No handling deadline holds for it.
    Server& GetOnEventThread(const std::string& pattern, Handler handler);
    Server& Post(const std::string& pattern, Handler handler);
    Server& Put(const std::string& pattern, Handler handler);
    Server& Delete(const std::string& pattern, Handler handler);

    Server& set_pre_routing_handler(Router::PreRoutingHandler handler);
    Server& set_exception_handler(Router::ExceptionHandler handler);
    Server& set_error_handler(Handler handler);
    Server& set_logger(Router::Logger logger);
    Server& set_answer_hook(Handler handler);
    bool set_mount_point(const std::string& mount, const std::string& directory);
    // Serve TLS on every connection with these files (before binding); throws
    // std::runtime_error saying which file cannot be used and why.
    Server& set_tls(const TlsFiles& files);
    bool serves_tls() const { return tls_ != nullptr; }
    // Larger request bodies are answered 413.
    Server& set_payload_max_length(std::size_t bytes);

    // The bound port, or -1.
    int bind_to_any_port(const std::string& host);
    bool bind_to_port(const std::string& host, int port);
    // Why the last bind failed, in the system's words ("Address already in use").
    const std::string& bind_error() const { return bindError_; }
    // Serves on the calling thread until stop(); false when nothing was bound.
    bool listen_after_bind();
    bool is_running() const;
    // The open connections by what they do; any thread.
    ConnectionCounts connection_counts() const;
    // From any thread: stops accepting, closes the connections that wait for
    // or send a request at once, lets the answers in progress go out, and
    // then ends listen_after_bind.
    void stop();

private:
    bool Bind(const std::string& host, std::uint16_t port);

    const platform::Clock& clock_;
    ConnectionLimits limits_;
    std::size_t maxBody_ = 8 * 1024 * 1024;
    Router router_;
    std::shared_ptr<detail::TlsContext> tls_;
    std::unique_ptr<detail::ConnectionEngine> engine_;
    std::string bindError_;
};

}  // namespace game_server::web
