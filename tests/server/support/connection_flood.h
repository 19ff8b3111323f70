#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace server_testing {

// One client address that tries to hold every connection of a server on
// 127.0.0.1: it opens `count` connections from `source` (an address of
// 127/8), sends one byte on each (so each is a request under way) and,
// every `renewPeriodMs` (0: never), opens again those the server has closed.
class ConnectionFlood {
public:
    ConnectionFlood(std::uint16_t port, std::string source, std::size_t count, int renewPeriodMs);
    ~ConnectionFlood();
    ConnectionFlood(const ConnectionFlood&) = delete;
    ConnectionFlood& operator=(const ConnectionFlood&) = delete;

    // Connections opened in all (renewals too).
    std::size_t Opened() const { return opened_; }

private:
    void Open(std::size_t slot);
    void Renew();

    std::uint16_t port_;
    std::string source_;
    int renewPeriodMs_;
    std::vector<int> sockets_;
    std::atomic<std::size_t> opened_{0};
    std::atomic<bool> stop_{false};
    std::thread renewer_;
};

}  // namespace server_testing
