#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "framework/connections/ip/detail/datagram_socket.h"
#include "framework/connections/ip/ipv4_address.h"
#include "framework/framework_export.h"
#include "platform/worker/worker_pool.h"

namespace VelderFramework::Connections::Udp {

// Sends datagrams to one fixed target. Asynchronous sends complete on the
// sender's own worker thread, in the order they were started.
class VELDER_FRAMEWORK_EXPORT UdpSender {
public:
    using Sended = std::function<void(std::size_t bytesSent)>;

    // Throws std::system_error when the socket cannot be made.
    UdpSender(IP::Ipv4Address target, std::uint16_t port);
    // Closes, then waits for the sends already started. Must not run inside a
    // sended callback.
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    // One datagram, blocking. Throws std::system_error on failure, also after Close.
    std::size_t SendSync(std::span<const std::uint8_t> data);

    // One datagram, copied; sended (may be empty) gets the number of bytes sent
    // on the worker thread. A failure is logged with "udp send err:" and
    // sended is not called.
    void Send(std::span<const std::uint8_t> data, Sended sended = {});

    void Close();

private:
    std::shared_ptr<const IP::detail::DatagramSocket> Client();

    // Shared with sends in flight, so the descriptor outlives them and is never
    // reused under a send that started before Close.
    std::shared_ptr<const IP::detail::DatagramSocket> udp;
    std::mutex lockObj;  // guards closed and udp
    bool closed = false;
    platform::WorkerPool completions{1};  // last: joined before the rest goes
};

}  // namespace VelderFramework::Connections::Udp
