#include "platform/http/detail/wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace platform::detail {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("eventfd failed");
}

WakeEvent::~WakeEvent() { ::close(fd_); }

void WakeEvent::Raise() noexcept {
    const std::uint64_t one = 1;
    // Fails only when the counter is near its maximum: raised already.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WakeEvent::Take() noexcept {
    std::uint64_t count = 0;
    // Non-blocking: a counter taken already reads as EAGAIN.
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace platform::detail
