#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "framework/connections/ip/ip_end_point.h"

namespace VelderFramework::Connections::IP::detail {

// An owned IPv4 UDP socket. Every failing call throws std::system_error with
// the system's error code; the descriptor is closed when the object dies.
class DatagramSocket {
public:
    DatagramSocket();  // a fresh, unbound IPv4 datagram socket
    ~DatagramSocket();
    DatagramSocket(DatagramSocket&& other) noexcept;
    DatagramSocket& operator=(DatagramSocket&& other) noexcept;
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    void SetReuseAddress();
    void Bind(const IPEndPoint& local);
    // Fixes the destination of Send; nothing goes on the wire.
    void Connect(const IPEndPoint& remote);
    IPEndPoint LocalEndPoint() const;

    // One datagram each; the whole of data or an error.
    std::size_t Send(std::span<const std::uint8_t> data) const;
    std::size_t SendTo(std::span<const std::uint8_t> data, const IPEndPoint& remote) const;

    struct Received {
        std::size_t size;
        IPEndPoint from;
    };
    // Takes one waiting datagram into buffer without blocking; absent when none
    // is waiting (or the call was interrupted).
    std::optional<Received> ReceiveFrom(std::span<std::uint8_t> buffer) const;

    int Handle() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace VelderFramework::Connections::IP::detail
