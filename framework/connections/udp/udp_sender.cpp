/*
 * Sends datagrams through a connected socket held by shared_ptr. Both send paths take their own
 * reference under lockObj and then use the socket without the lock, so a slow send does not hold
 * up Close. Close empties the shared pointer; from then on SendSync throws, while Send logs the
 * same error and drops the datagram.
 */
#include "framework/connections/udp/udp_sender.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/log/log.h"

namespace VelderFramework::Connections::Udp {
namespace {

std::shared_ptr<const IP::detail::DatagramSocket> ConnectedClient(IP::Ipv4Address target, std::uint16_t port) {
    auto client = std::make_shared<IP::detail::DatagramSocket>();
    client->SetReuseAddress();
    client->Connect({target, port});
    return client;
}

void LogSendError(const std::system_error& error) { platform::Log::Error("udp send err:" + error.code().message()); }

// Gives a send after Close the same exception type as a failed system call, so callers need one
// handler.
std::system_error ClosedError() { return {std::make_error_code(std::errc::bad_file_descriptor), "send"}; }

}  // namespace

UdpSender::UdpSender(IP::Ipv4Address target, std::uint16_t port) : udp(ConnectedClient(target, port)) {}

UdpSender::~UdpSender() { Close(); }

std::shared_ptr<const IP::detail::DatagramSocket> UdpSender::Client() {
    std::lock_guard lock(lockObj);
    return udp;
}

std::size_t UdpSender::SendSync(std::span<const std::uint8_t> data) {
    const auto client = Client();
    if (!client) throw ClosedError();
    return client->Send(data);
}

void UdpSender::Send(std::span<const std::uint8_t> data, Sended sended) {
    auto client = Client();
    if (!client) {
        LogSendError(ClosedError());
        return;
    }
    // The bytes are copied because the caller's buffer may be gone when the worker runs. The
    // captured client keeps the descriptor open even if Close comes first.
    completions.Post([client = std::move(client), datagram = std::vector<std::uint8_t>(data.begin(), data.end()),
                      sended = std::move(sended)] {
        std::size_t sent = 0;
        try {
            sent = client->Send(datagram);
        } catch (const std::system_error& error) {
            LogSendError(error);
            return;
        }
        if (sended) sended(sent);
    });
}

void UdpSender::Close() {
    std::shared_ptr<const IP::detail::DatagramSocket> client;
    {
        std::lock_guard lock(lockObj);
        // Makes a repeated call harmless, which the destructor relies on after an explicit Close.
        if (closed) return;
        closed = true;
        // Moved out under the lock but released after it, so closing the descriptor does not block
        // other threads in Client.
        client = std::move(udp);
    }
    // The descriptor closes here, or when the last send in flight lets go.
    client.reset();
}

}  // namespace VelderFramework::Connections::Udp
