/*
 * Runs an httplib server on a background thread for the lifetime of the object. The constructor
 * binds before it starts that thread, so the port is already known when Url is first called; the
 * destructor stops the accept loop first, since the join waits for it to end.
 */
#include "bench/http/bench_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <stdexcept>

namespace http_bench {

BenchServer::BenchServer(std::size_t threads) : server_(std::make_unique<httplib::Server>()) {
    // A worker stays with its connection while that is kept alive, so `threads` caps the
    // connections served at once.
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_->set_keep_alive_max_count(1'000'000);
    server_->set_keep_alive_timeout(120);
    server_->set_tcp_nodelay(true);

    server_->Get("/small", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(64, 'x'), "text/plain");
    });

    int listening = -1;
    server_->set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the bench server cannot listen on 127.0.0.1");
    // The library listens with a backlog of 5, which drops the SYNs of a
    // thousand clients connecting at once; listening again raises it.
    ::listen(listening, 4096);
    // The earlier callback refers to a local of this constructor, so it must not outlive it.
    server_->set_socket_options(httplib::default_socket_options);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

BenchServer::~BenchServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string BenchServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace http_bench
