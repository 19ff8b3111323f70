/*
 * Fills a fixed table of sockets in the constructor and, when a renewal period is set, hands it to
 * one background thread that reopens lost slots; the destructor joins that thread before it closes
 * the descriptors.
 */
#include "tests/server/support/connection_flood.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/server/support/slow_clients.h"

namespace server_testing {

ConnectionFlood::ConnectionFlood(std::uint16_t port, std::string source, std::size_t count, int renewPeriodMs)
    : port_(port), source_(std::move(source)), renewPeriodMs_(renewPeriodMs), sockets_(count, -1) {
    for (std::size_t slot = 0; slot < count; ++slot) Open(slot);
    if (renewPeriodMs_ > 0) renewer_ = std::thread([this] { Renew(); });
}

ConnectionFlood::~ConnectionFlood() {
    stop_ = true;
    if (renewer_.joinable()) renewer_.join();
    for (const int fd : sockets_) {
        if (fd >= 0) ::close(fd);
    }
}

void ConnectionFlood::Open(std::size_t slot) {
    int& fd = sockets_[slot];
    if (fd >= 0) ::close(fd);
    fd = ConnectFrom(port_, source_);
    // A failed connect leaves a negative value in the slot, which marks it for the next renewal
    // round.
    if (fd < 0) return;
    ++opened_;
    ::send(fd, "G", 1, MSG_NOSIGNAL);
}

void ConnectionFlood::Renew() {
    while (!stop_) {
        // The wait is cut into 5 ms naps so that the destructor's join returns soon even under a
        // long period.
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(renewPeriodMs_);
        while (!stop_ && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (std::size_t slot = 0; slot < sockets_.size() && !stop_; ++slot) {
            if (sockets_[slot] < 0 || PeerClosed(sockets_[slot])) Open(slot);
        }
    }
}

}  // namespace server_testing
