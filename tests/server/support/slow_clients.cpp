#include "tests/server/support/slow_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace server_testing {

int ConnectFrom(std::uint16_t port, const std::string& source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (!source.empty()) {
        // The port is picked at connect, by the whole address pair, so many
        // connections from one source do not run out of ports.
        const int late = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &late, sizeof late);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A server whose queue of new connections is full drops the handshake:
    // the connect gives up after a while instead of retrying for minutes.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    limit = timeval{};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

std::string LoopbackAddress(std::size_t index) {
    return "127.1." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 1);
}

// True when the peer has closed (or reset) the connection, without waiting.
bool PeerClosed(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLERR | POLLHUP)) return true;
    char byte;
    // Readable with zero bytes means the peer has ended the stream. MSG_PEEK leaves any real data
    // in place for a later read.
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

namespace {

bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE
        // would end the whole test process. A partial send continues from the offset.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}


// There is no blank line at the end, so the server keeps waiting for more headers.
constexpr const char* kRequestLine = "GET /tq_mirlo/native_app/na_top.php HTTP/1.1\r\nHost: 127.0.0.1\r\n";

}  // namespace

SlowClients::SlowClients(std::uint16_t port, std::size_t count, int linePeriodMs, Sources sources)
    : linePeriodMs_(linePeriodMs) {
    sockets_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ConnectFrom(port, sources == Sources::OneAddressEach ? LoopbackAddress(i) : std::string());
        if (fd < 0) break;
        SendAll(fd, kRequestLine);
        sockets_.push_back(fd);
    }
    if (linePeriodMs_ > 0) dripper_ = std::thread([this] { Drip(); });
}

SlowClients::~SlowClients() {
    stop_ = true;
    // The thread must be finished before the sockets close, or it could write to a descriptor
    // number that has been reused.
    if (dripper_.joinable()) dripper_.join();
    for (const int fd : sockets_) ::close(fd);
}

std::size_t SlowClients::OpenCount() const {
    std::size_t open = 0;
    for (const int fd : sockets_) open += PeerClosed(fd) ? 0 : 1;
    return open;
}

void SlowClients::Drip() {
    int line = 0;
    while (!stop_) {
        // The period is slept in 10 ms slices so that the destructor need not wait for a whole
        // one.
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(linePeriodMs_);
        while (!stop_ && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (stop_) break;
        const std::string header = "X-Slow-" + std::to_string(line++) + ": 1\r\n";
        for (const int fd : sockets_) SendAll(fd, header);
    }
}

RawConnection::RawConnection(std::uint16_t port, const std::string& source) : fd_(ConnectFrom(port, source)) {}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::Send(const std::string& bytes) { return fd_ >= 0 && SendAll(fd_, bytes); }

std::string RawConnection::ReceiveUntilClosed(int timeoutMs, bool& closed) {
    std::string received;
    closed = false;
    char buffer[4096];
    while (fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        // The timeout starts again with every chunk: it limits silence, not the total time.
        if (::poll(&p, 1, timeoutMs) <= 0) return received;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed = true;
            return received;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

std::string RawConnection::ReceiveAnswer(int timeoutMs) {
    std::string received;
    char buffer[4096];
    while (fd_ >= 0) {
        const auto headEnd = received.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            std::size_t length = 0;
            const auto field = received.find("Content-Length: ");
            // The field name and its space take 16 characters. For "HTTP/1.1 200 OK",
            // "Content-Length: 5" and a blank line, headEnd is 34, and the answer is complete at
            // 34 + 4 + 5 = 43 bytes. Without the field the head alone is enough.
            if (field != std::string::npos && field < headEnd) length = std::stoul(received.substr(field + 16));
            if (received.size() >= headEnd + 4 + length) break;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) break;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

}  // namespace server_testing
