/*
 * Downloads a list of paths over raw loopback sockets from several threads, and reads a process's
 * CPU time from /proc. Each thread owns one Connection and draws indexes from a shared atomic
 * counter, calling Get until the paths run out or a request fails. Totals gather in atomics and
 * the first failure in a string under a mutex; a failure ends its own thread while the others
 * carry on.
 */
#include "bench/bundle_host/bundle_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

namespace bundle_host_bench {

namespace {

// Applies to each single send or receive, not to a whole download, which may take longer as long
// as bytes keep arriving.
constexpr int kReadLimitSeconds = 30;
// Also the longest answer head that Get accepts.
constexpr std::size_t kBufferBytes = 256 * 1024;

// Owns one socket. The constructor does not throw: a failed connection leaves fd_ at -1, which Get
// reports. After a failed Get, unread bytes may remain, so the object should be dropped, as
// Download does.
class Connection {
public:
    explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) return;
        timeval limit{kReadLimitSeconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            // Keeps the destructor from closing the same descriptor twice.
            fd_ = -1;
        }
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The body's length of a 200 answer to GET `path`, its bytes read and
    // dropped; an empty string when it went well, else what went wrong.
    std::string Get(const std::string& path, std::uint64_t& length) {
        if (fd_ < 0) return "no connection";
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE that would end the process.
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return "the request could not be sent";
        // The head: bytes past it (the body's first) stay in the buffer.
        std::size_t headEnd = std::string_view::npos;
        while (headEnd == std::string_view::npos) {
            if (held_ == buffer_.size()) return "a head too long";
            const ssize_t got = ::recv(fd_, buffer_.data() + held_, buffer_.size() - held_, 0);
            // Zero means the peer closed; a negative value is an error, the time limit included.
            if (got <= 0) return "the connection ended before the head";
            held_ += static_cast<std::size_t>(got);
            // Searches from the start each time, so an end marker split between two reads is still
            // found.
            headEnd = std::string_view(buffer_.data(), held_).find("\r\n\r\n");
        }
        const std::string_view head(buffer_.data(), headEnd);
        if (!head.starts_with("HTTP/1.1 200")) return std::string(head.substr(0, head.find('\r')));
        const auto field = head.find("\r\nContent-Length: ");
        if (field == std::string_view::npos) return "no Content-Length";
        // 18 is the length of the searched text, line break included, so `from` points at the
        // first digit.
        const char* from = head.data() + field + 18;
        if (std::from_chars(from, head.data() + head.size(), length).ec != std::errc()) return "a bad Content-Length";
        // Body bytes that came along with the head count too: with headEnd at 200 and 1000 bytes
        // held, 796 are body. From here on the buffer is overwritten, and `head` must not be used.
        std::uint64_t body = held_ - (headEnd + 4);
        held_ = 0;
        while (body < length) {
            const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (got <= 0) return "the connection ended within the body";
            body += static_cast<std::uint64_t>(got);
        }
        // Keep-alive answers one at a time: nothing of another answer follows.
        if (body != length) return "more bytes than the Content-Length";
        return {};
    }

private:
    int fd_;
    std::vector<char> buffer_ = std::vector<char>(kBufferBytes);
    std::size_t held_ = 0;
};

}  // namespace

Downloads Download(std::uint16_t port, const std::vector<std::string>& paths, std::uint64_t expectedLength,
                   int clients) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> answers{0};
    std::mutex failureLock;
    std::string failure;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            Connection connection(port);
            // The atomic increment hands each index to one thread only; a quick client simply
            // takes more paths.
            for (std::size_t i = next++; i < paths.size(); i = next++) {
                std::uint64_t length = 0;
                std::string failed = connection.Get(paths[i], length);
                if (failed.empty() && length != expectedLength) failed = "a body of " + std::to_string(length) + " bytes";
                if (!failed.empty()) {
                    std::lock_guard lock(failureLock);
                    if (failure.empty()) failure = paths[i] + ": " + failed;
                    return;
                }
                bytes += length;
                ++answers;
            }
        });
    }
    // Joining first is what allows `failure` to be read without the lock.
    for (auto& thread : threads) thread.join();
    return Downloads{bytes.load(), answers.load(), failure};
}

double ProcessCpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the program's name (which may hold spaces) in parentheses.
    const auto close = stat.rfind(')');
    // An unreadable file, as when the process is gone, gives an empty string and so 0 seconds.
    if (close == std::string::npos) return 0;
    // Skips the parenthesis and the space after it, so the first field read is the state.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
    for (int i = 0; i < 11; ++i) fields >> field;
    fields >> user >> system;
    // The kernel counts in clock ticks: 250 ticks at 100 a second are 2.5 seconds.
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace bundle_host_bench
