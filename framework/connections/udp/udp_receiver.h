#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "framework/connections/ip/detail/datagram_socket.h"
#include "framework/connections/ip/ip_end_point.h"
#include "framework/connections/ip/ipv4_address.h"
#include "framework/connections/udp/detail/wake_pipe.h"
#include "framework/framework_export.h"

namespace VelderFramework::Connections::Udp {

// Receives datagrams on a local port, on a receive thread of its own, and can
// answer one fixed peer.
//
// Only datagrams whose source address is target are taken; any other is
// dropped unseen. A target of 0.0.0.0 takes datagrams from every sender.
// A datagram of 0 bytes, a failing receive or a throwing handler stops
// receiving for good (logged with "rec e:").
class VELDER_FRAMEWORK_EXPORT UdpReceiver {
public:
    using Receiver = std::function<void(std::vector<std::uint8_t> datagram)>;

    // port: the local port (0 picks a free one, see LocalPort). receiver (may
    // be empty) gets each datagram on the receive thread; it may call Send and
    // Close, but must not destroy the receiver. Receiving starts at once.
    // Throws std::system_error when the port cannot be bound.
    UdpReceiver(IP::Ipv4Address target, std::uint16_t port, Receiver receiver = {},
                std::optional<IP::IPEndPoint> remoteEndPoint = std::nullopt);
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    // One datagram to remoteEndPoint, blocking: the bytes sent, or 0 when
    // closed or there is no remoteEndPoint. Throws std::system_error when the
    // send fails. Safe from any thread, the handler included.
    std::size_t Send(std::span<const std::uint8_t> data);

    // Waits for a running handler to return; no handler is called afterwards.
    void Close();

    std::uint16_t LocalPort() const { return localPort_; }

private:
    struct Pending {
        Receiver receiver;
        IP::IPEndPoint endpoint;  // the sender of the last datagram taken
    };

    // Inside the library only, as the detail:: type it takes.
    VELDER_FRAMEWORK_NO_EXPORT void ReceiveLoop(std::shared_ptr<const IP::detail::DatagramSocket> client, Pending pending);
    bool Accepts(const IP::IPEndPoint& source) const;
    std::shared_ptr<const IP::detail::DatagramSocket> Client();

    const IP::Ipv4Address target_;
    std::uint16_t localPort_ = 0;
    std::shared_ptr<const IP::detail::DatagramSocket> udp;
    std::optional<IP::IPEndPoint> remoteEndPoint;
    std::mutex udpLock_;  // guards udp only, never held across a call out
    // Recursive: the handler runs under it and may call Close.
    std::recursive_mutex lockObj;  // guards each completed receive
    // Written under lockObj; Send reads it without the lock.
    std::atomic<bool> closed{false};
    detail::WakePipe wake_;
    std::thread loop_;  // last: starts once everything above exists
};

}  // namespace VelderFramework::Connections::Udp
