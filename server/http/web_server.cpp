#include "server/http/web_server.h"

#include "server/http/detail/connection_engine.h"
#include "server/http/detail/tls_context.h"

namespace game_server::web {

// The clock is kept by reference and has to outlive the server.
Server::Server(const platform::Clock& clock, ConnectionLimits limits) : clock_(clock), limits_(limits) {}

Server::~Server() {
    // The engine was given router_, so it is stopped and destroyed while the router still exists.
    stop();
    engine_.reset();
}

Server& Server::Get(const std::string& pattern, Handler handler) {
    router_.Add("GET", pattern, std::move(handler));
    // Returning the server lets set-up calls be chained.
    return *this;
}

Server& Server::GetOnEventThread(const std::string& pattern, Handler handler) {
    router_.Add("GET", pattern, std::move(handler), true);
    return *this;
}

Server& Server::Post(const std::string& pattern, Handler handler) {
    router_.Add("POST", pattern, std::move(handler));
    return *this;
}

Server& Server::Put(const std::string& pattern, Handler handler) {
    router_.Add("PUT", pattern, std::move(handler));
    return *this;
}

Server& Server::Delete(const std::string& pattern, Handler handler) {
    router_.Add("DELETE", pattern, std::move(handler));
    return *this;
}

Server& Server::set_pre_routing_handler(Router::PreRoutingHandler handler) {
    router_.SetPreRouting(std::move(handler));
    return *this;
}

Server& Server::set_exception_handler(Router::ExceptionHandler handler) {
    router_.SetExceptionHandler(std::move(handler));
    return *this;
}

Server& Server::set_error_handler(Handler handler) {
    router_.SetErrorHandler(std::move(handler));
    return *this;
}

Server& Server::set_answer_hook(Handler handler) {
    router_.SetAnswerHook(std::move(handler));
    return *this;
}

Server& Server::set_logger(Router::Logger logger) {
    router_.SetLogger(std::move(logger));
    return *this;
}

bool Server::set_mount_point(const std::string& mount, const std::string& directory) {
    return router_.Mount(mount, directory);
}

Server& Server::set_tls(const TlsFiles& files) {
    tls_ = std::make_shared<detail::TlsContext>(files);
    return *this;
}

Server& Server::set_payload_max_length(std::size_t bytes) {
    // Bind hands this value to the engine, so it has to be set before binding.
    maxBody_ = bytes;
    return *this;
}

// Port 0 lets the system choose a free port, so the real number is asked from the engine
// afterwards.
int Server::bind_to_any_port(const std::string& host) { return Bind(host, 0) ? engine_->Port() : -1; }

bool Server::bind_to_port(const std::string& host, int port) {
    // The range is checked before the cast to 16 bits, which would turn 65537 into 1.
    return port > 0 && port <= 65535 && Bind(host, static_cast<std::uint16_t>(port));
}

bool Server::Bind(const std::string& host, std::uint16_t port) {
    if (engine_) return false;
    auto engine = std::make_unique<detail::ConnectionEngine>(router_, clock_, limits_, maxBody_, tls_);
    if (const auto error = engine->Bind(host, port)) {
        bindError_ = error.message();
        return false;
    }
    engine_ = std::move(engine);
    return true;
}

bool Server::listen_after_bind() {
    if (!engine_) return false;
    engine_->Run();
    return true;
}

bool Server::is_running() const { return engine_ && engine_->Running(); }

ConnectionCounts Server::connection_counts() const { return engine_ ? engine_->Counts() : ConnectionCounts{}; }

void Server::stop() {
    if (engine_) engine_->Stop();
}

}  // namespace game_server::web
