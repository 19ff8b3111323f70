/*
 * Serves chunked answers to many loopback connections from one thread that waits in epoll and does
 * its timed work on ticks of 1 ms. The constructor binds and listens before it starts the thread,
 * so the port is settled by the time Url() can be called. Socket events collect a request until
 * its head is complete; the answer then goes to the connection's pending bytes, ticks add the
 * chunks, and Flush sends what the socket takes. The connection table belongs to that thread
 * alone, while other threads steer and observe it through the atomics. The destructor sets the
 * stop flag, joins, and closes the listening socket last.
 */
#include "bench/http/stream_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

namespace http_bench {
namespace {

constexpr auto kTick = std::chrono::milliseconds(1);
constexpr int kTicksPerChunk = 20;  // a chunk every 20 ms to each stream
constexpr std::string_view kHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
// Chunk sizes are hexadecimal: "10" announces the 16 bytes that follow.
constexpr std::string_view kChunk = "10\r\n0123456789abcdef\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct Connection {
    std::string request;  // until its head is complete
    std::string pending;  // bytes the socket did not take yet
    bool streaming = false;
    bool closing = false;  // close once `pending` is out
    int phase = 0;         // the tick (of every 20) on which it gets its chunk
};

// Sends what the socket takes; false when the connection broke.
bool Flush(int fd, Connection& connection) {
    while (!connection.pending.empty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return; SIGPIPE would end the
        // whole process.
        const ssize_t sent = ::send(fd, connection.pending.data(), connection.pending.size(), MSG_NOSIGNAL);
        // A full socket buffer counts as healthy: the rest stays in `pending` and the next tick
        // tries again, since epoll is not asked for write readiness.
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        connection.pending.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

StreamServer::StreamServer() {
    listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listening_ < 0) throw std::runtime_error("the stream server cannot open a socket");
    const int on = 1;
    ::setsockopt(listening_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening_, 4096) != 0 ||
        ::getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listening_);
        throw std::runtime_error("the stream server cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

StreamServer::~StreamServer() {
    stop_.store(true);
    // The loop polls and accepts on the listening socket until it ends, so the join comes before
    // the close.
    if (thread_.joinable()) thread_.join();
    ::close(listening_);
}

std::string StreamServer::Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stream"; }

void StreamServer::run() {
    const int poll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event listen{};
    listen.events = EPOLLIN;
    listen.data.fd = listening_;
    ::epoll_ctl(poll, EPOLL_CTL_ADD, listening_, &listen);

    std::unordered_map<int, Connection> connections;
    int accepted = 0;
    const auto close = [&](int fd) {
        const auto it = connections.find(fd);
        if (it == connections.end()) return;
        if (it->second.streaming) streaming_.fetch_sub(1);
        ::epoll_ctl(poll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        connections.erase(it);
    };
    // A complete request head starts its answer: the stream's head, or a 404.
    const auto answer = [&](int fd, Connection& connection) {
        if (connection.request.find("\r\n\r\n") == std::string::npos) return;
        if (connection.request.starts_with("GET /stream ")) {
            connection.pending.append(kHead);
            connection.streaming = true;
            streaming_.fetch_add(1);
            // `released_` starts out true, so a stream requested before HoldStreams() gets its
            // head and its last chunk at once.
            if (released_.load()) {
                connection.pending.append(kLastChunk);
                connection.closing = true;
            }
        } else {
            connection.pending.append(kNotFound);
            connection.closing = true;
        }
        connection.request.clear();
        // `close` erases the map entry, so `connection` dangles afterwards and this has to stay
        // the last step.
        if (!Flush(fd, connection) || (connection.closing && connection.pending.empty())) close(fd);
    };

    epoll_event events[256];
    auto nextTick = std::chrono::steady_clock::now() + kTick;
    long tick = 0;
    while (!stop_.load()) {
        // Rounded up: a wait cut down to 0 ms would spin a whole core until
        // the tick, beside every other benchmark of the run.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextTick - std::chrono::steady_clock::now());
        // An overdue tick can make the wait negative, and -1 would block epoll_wait without limit;
        // hence the floor of 0.
        const int ready = ::epoll_wait(poll, events, 256, static_cast<int>(std::max<long>(0, wait.count())));
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listening_) {
                for (;;) {
                    const int client = ::accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (client < 0) break;
                    const int noDelay = 1;
                    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
                    epoll_event in{};
                    in.events = EPOLLIN | EPOLLRDHUP;
                    in.data.fd = client;
                    ::epoll_ctl(poll, EPOLL_CTL_ADD, client, &in);
                    // Phases go round robin over 0 to 19: with 1000 connections, each tick serves
                    // 50 of them.
                    connections[client].phase = accepted++ % kTicksPerChunk;
                }
                continue;
            }
            const auto it = connections.find(fd);
            if (it == connections.end()) continue;
            char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) close(fd);
                continue;
            }
            // The bytes are read even so: left in the socket, they would make this level-triggered
            // epoll report it again at once.
            if (it->second.streaming) continue;  // nothing more is expected on a stream
            it->second.request.append(buffer, static_cast<std::size_t>(got));
            answer(fd, it->second);
        }
        // Socket events can end the wait early; chunks go out only when the tick is due.
        if (std::chrono::steady_clock::now() < nextTick) continue;
        // One tick: the streams of this phase get their chunk; once released
        // every stream gets its last one.
        nextTick += kTick;
        // Tick 45 serves phase 5. As `nextTick` advances by a fixed step, a late loop catches up
        // one tick per pass.
        const int phase = static_cast<int>(tick++ % kTicksPerChunk);
        const bool released = released_.load();
        // Closing erases from the map being walked, so broken and finished connections are
        // collected first.
        std::vector<int> broken;
        for (auto& [fd, connection] : connections) {
            if (connection.streaming && !connection.closing) {
                if (released) {
                    connection.pending.append(kLastChunk);
                    connection.closing = true;
                } else if (connection.phase == phase) {
                    connection.pending.append(kChunk);
                }
            }
            if (!connection.pending.empty() && !Flush(fd, connection)) broken.push_back(fd);
            else if (connection.closing && connection.pending.empty()) broken.push_back(fd);
        }
        for (const int fd : broken) close(fd);
    }
    for (auto& [fd, connection] : connections) ::close(fd);
    // The closes above bypass the `close` lambda, which otherwise keeps this count.
    streaming_.store(0);
    ::close(poll);
}

}  // namespace http_bench
