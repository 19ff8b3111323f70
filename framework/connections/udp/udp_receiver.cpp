#include "framework/connections/udp/udp_receiver.h"

#include <array>
#include <cerrno>
#include <exception>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "platform/log/log.h"

namespace VelderFramework::Connections::Udp {
namespace {

// Larger than any IPv4 datagram, so none is ever cut short.
constexpr std::size_t kMaxDatagram = 65536;

std::shared_ptr<const IP::detail::DatagramSocket> BoundClient(std::uint16_t port) {
    auto client = std::make_shared<IP::detail::DatagramSocket>();
    client->Bind({IP::Ipv4Address::Any(), port});
    client->SetReuseAddress();
    return client;
}

void LogReceiveError(const std::string& text) { platform::Log::Error("rec e:" + text); }

enum class Wait { Readable, Woken, Failed };

// Blocks until a datagram waits on the socket or Close wakes the loop.
Wait WaitForDatagram(int socket, int wake) {
    std::array<pollfd, 2> fds{{{socket, POLLIN, 0}, {wake, POLLIN, 0}}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) >= 0) break;
        if (errno == EINTR) continue;
        LogReceiveError(std::system_category().message(errno));
        return Wait::Failed;
    }
    if (fds[1].revents != 0) return Wait::Woken;
    return Wait::Readable;
}

}  // namespace

UdpReceiver::UdpReceiver(IP::Ipv4Address target, std::uint16_t port, Receiver receiver,
                         std::optional<IP::IPEndPoint> remoteEndPointIn)
    : target_(target), remoteEndPoint(std::move(remoteEndPointIn)) {
    Pending pending{std::move(receiver), {target, port}};
    udp = BoundClient(port);
    localPort_ = udp->LocalEndPoint().port;
    // Held until loop_ is set, so a handler that closes at once finds it set.
    std::lock_guard lock(lockObj);
    // A closure rather than the member's address: the thread's state type then
    // stays inside the library instead of being exported with the class.
    loop_ = std::thread([this, client = udp, pending = std::move(pending)]() mutable {
        ReceiveLoop(std::move(client), std::move(pending));
    });
}

UdpReceiver::~UdpReceiver() {
    Close();
    if (loop_.joinable()) loop_.join();  // left running when the handler itself closed
}

std::shared_ptr<const IP::detail::DatagramSocket> UdpReceiver::Client() {
    std::lock_guard lock(udpLock_);
    return udp;
}

bool UdpReceiver::Accepts(const IP::IPEndPoint& source) const {
    return target_.IsAny() || source.address == target_;
}

void UdpReceiver::ReceiveLoop(std::shared_ptr<const IP::detail::DatagramSocket> client, Pending pending) {
    std::vector<std::uint8_t> buffer(kMaxDatagram);
    for (;;) {
        if (WaitForDatagram(client->Handle(), wake_.ReadHandle()) == Wait::Failed) return;
        std::lock_guard lock(lockObj);
        if (closed) return;
        try {
            const auto received = client->ReceiveFrom(buffer);
            if (!received) continue;  // spurious wake-up: wait again
            pending.endpoint = received->from;
            // A stranger's datagram counts for nothing, not even as a stop.
            if (!Accepts(received->from)) continue;
            if (received->size == 0) throw std::runtime_error("receivedBytes is 0.");
            if (pending.receiver) {
                const auto first = buffer.begin();
                pending.receiver(std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(received->size)));
            }
        } catch (const std::system_error& error) {
            LogReceiveError(error.code().message());
            return;
        } catch (const std::exception& error) {
            LogReceiveError(error.what());
            return;
        } catch (...) {
            LogReceiveError("unknown error");
            return;
        }
    }
}

std::size_t UdpReceiver::Send(std::span<const std::uint8_t> data) {
    if (closed || !remoteEndPoint) return 0;
    const auto client = Client();
    if (!client) return 0;  // Close won the race
    return client->SendTo(data, *remoteEndPoint);
}

void UdpReceiver::Close() {
    {
        std::lock_guard lock(lockObj);
        if (closed) return;
        closed = true;
    }
    wake_.Signal();
    if (loop_.joinable() && loop_.get_id() != std::this_thread::get_id()) loop_.join();
    std::shared_ptr<const IP::detail::DatagramSocket> client;
    {
        std::lock_guard lock(udpLock_);
        client = std::move(udp);
    }
    // The descriptor closes here, or when a Send in flight lets go of it.
}

}  // namespace VelderFramework::Connections::Udp
