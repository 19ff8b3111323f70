#include "apps/stopping/interruptible_input.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace mirlo_apps {

InterruptibleInput::InterruptibleInput(int fd) : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

InterruptibleInput::~InterruptibleInput() { ::close(wake_); }

void InterruptibleInput::Interrupt() noexcept {
    const std::uint64_t one = 1;
    // Only fails when the counter is full, which leaves it readable all the same.
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

InterruptibleInput::int_type InterruptibleInput::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    pollfd watched[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
        // Interrupted wins over input that is there too: the stop comes first.
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return traits_type::eof();
        }
        if (watched[1].revents != 0) return traits_type::eof();
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return traits_type::eof();
        setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
        return traits_type::to_int_type(*gptr());
    }
}

}  // namespace mirlo_apps
