#include "framework/connections/udp/detail/wake_pipe.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace VelderFramework::Connections::Udp::detail {

WakePipe::WakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::system_category(), "pipe2");
    read_ = fds[0];
    write_ = fds[1];
}

WakePipe::~WakePipe() {
    ::close(read_);
    ::close(write_);
}

void WakePipe::Signal() const {
    const char byte = 1;
    // Never drained, so one byte keeps the read end readable; a full pipe
    // (EAGAIN) is just as readable.
    [[maybe_unused]] const ssize_t written = ::write(write_, &byte, 1);
}

}  // namespace VelderFramework::Connections::Udp::detail
