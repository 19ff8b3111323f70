#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace server_testing {

// A connected socket to 127.0.0.1:port from `source` (an address of 127/8,
// all of which is loopback; empty: the system's choice), or -1.
int ConnectFrom(std::uint16_t port, const std::string& source);
// A distinct loopback address for each index below 62,500 (127.1.x.y).
std::string LoopbackAddress(std::size_t index);

// True when the peer has closed (or reset) the connection, without waiting.
bool PeerClosed(int fd);

// Connections to a server on 127.0.0.1 that start a request and then send one
// header line at a time, never finishing the head: what a phone on a bad link
// (or someone holding the server's connections on purpose) looks like. A
// thread of its own sends the next line on every connection each period.
class SlowClients {
public:
    // From 127.0.0.1, or each connection from an address of its own, as
    // many phones are.
    enum class Sources { Loopback, OneAddressEach };

    // Opens `count` connections and sends each the request line; `linePeriodMs`
    // between the header lines that follow (0: only the request line is sent).
    SlowClients(std::uint16_t port, std::size_t count, int linePeriodMs, Sources sources = Sources::Loopback);
    ~SlowClients();
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

    // Connections that were opened and that the server has not closed yet
    // (as far as the last line sent or a look at the socket tells).
    std::size_t OpenCount() const;
    std::size_t ConnectedCount() const { return sockets_.size(); }

private:
    void Drip();

    std::vector<int> sockets_;
    int linePeriodMs_;
    std::atomic<bool> stop_{false};
    std::thread dripper_;
};

// A raw connection to 127.0.0.1:port for tests that send bytes by hand.
// Closed on destruction.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port, const std::string& source = {});
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return fd_ >= 0; }
    bool Send(const std::string& bytes);
    // Everything the server sends until it closes the connection or
    // `timeoutMs` passes without a byte; `closed` tells which.
    std::string ReceiveUntilClosed(int timeoutMs, bool& closed);
    // One answer: its head and as many body bytes as its Content-Length
    // says; what came when the server closed or `timeoutMs` passed otherwise.
    std::string ReceiveAnswer(int timeoutMs);

private:
    int fd_ = -1;
};

}  // namespace server_testing
