/*
 * Wraps one IPv4 UDP descriptor and turns failing socket calls into std::system_error. End points
 * pass through ToSockaddr on the way into the kernel and FromSockaddr on the way out, so callers
 * only meet host-order ports. The descriptor has a single owner: a moved-from object holds -1,
 * which the destructor and move assignment skip. Send relies on an earlier Connect, while SendTo
 * names its peer on each call.
 */
#include "framework/connections/ip/detail/datagram_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace VelderFramework::Connections::IP::detail {
namespace {

// Reads errno on entry, so it must run straight after the failing call, before anything that could
// overwrite errno.
[[noreturn]] void ThrowLastError(const char* what) {
    throw std::system_error(errno, std::system_category(), what);
}

// Only the port changes byte order; the octets are already in network order and are copied as they
// stand. Port 5000 (0x1388) is stored as the bytes 13 88.
sockaddr_in ToSockaddr(const IPEndPoint& endPoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endPoint.port);
    std::memcpy(&address.sin_addr, endPoint.address.Octets().data(), 4);
    return address;
}

IPEndPoint FromSockaddr(const sockaddr_in& address) {
    std::array<std::uint8_t, 4> octets{};
    std::memcpy(octets.data(), &address.sin_addr, 4);
    return {Ipv4Address(octets), ntohs(address.sin_port)};
}

// The socket API takes the generic address type; sockaddr_in is laid out to be
// read through it.
const sockaddr* AsGeneric(const sockaddr_in& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}
sockaddr* AsGeneric(sockaddr_in& address) { return reinterpret_cast<sockaddr*>(&address); }

std::size_t CheckSent(ssize_t sent, const char* what) {
    if (sent < 0) ThrowLastError(what);
    return static_cast<std::size_t>(sent);
}

}  // namespace

// SOCK_CLOEXEC marks the descriptor in the same call that creates it, leaving no gap in which
// another thread's fork and exec could inherit it.
DatagramSocket::DatagramSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) ThrowLastError("socket");
}

DatagramSocket::~DatagramSocket() {
    if (fd_ >= 0) ::close(fd_);
}

DatagramSocket::DatagramSocket(DatagramSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DatagramSocket& DatagramSocket::operator=(DatagramSocket&& other) noexcept {
    // Without this check a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void DatagramSocket::SetReuseAddress() {
    int on = 1;
    if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ThrowLastError("setsockopt");
}

void DatagramSocket::Bind(const IPEndPoint& local) {
    const sockaddr_in address = ToSockaddr(local);
    if (::bind(fd_, AsGeneric(address), sizeof address) != 0) ThrowLastError("bind");
}

void DatagramSocket::Connect(const IPEndPoint& remote) {
    const sockaddr_in address = ToSockaddr(remote);
    if (::connect(fd_, AsGeneric(address), sizeof address) != 0) ThrowLastError("connect");
}

IPEndPoint DatagramSocket::LocalEndPoint() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // On a socket that was connected but never bound, this yields the address and port the kernel
    // picked during connect.
    if (::getsockname(fd_, AsGeneric(address), &length) != 0) ThrowLastError("getsockname");
    return FromSockaddr(address);
}

std::size_t DatagramSocket::Send(std::span<const std::uint8_t> data) const {
    // MSG_NOSIGNAL makes a broken socket come back as an error code instead of raising SIGPIPE.
    return CheckSent(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL), "send");
}

std::size_t DatagramSocket::SendTo(std::span<const std::uint8_t> data, const IPEndPoint& remote) const {
    const sockaddr_in address = ToSockaddr(remote);
    return CheckSent(
        ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, AsGeneric(address), sizeof address),
        "sendto");
}

std::optional<DatagramSocket::Received> DatagramSocket::ReceiveFrom(std::span<std::uint8_t> buffer) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const ssize_t got =
        ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, AsGeneric(address), &length);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
        ThrowLastError("recvfrom");
    }
    // A size of 0 is a real, empty datagram, distinct from the absent result above. A datagram
    // longer than buffer is cut to fit, and size is then the buffer's length.
    return Received{static_cast<std::size_t>(got), FromSockaddr(address)};
}

}  // namespace VelderFramework::Connections::IP::detail
