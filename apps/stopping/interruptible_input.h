#pragma once

#include <array>
#include <streambuf>

namespace mirlo_apps {

// A file descriptor (standard input, say) read as a stream that a stop can
// end: after Interrupt() the stream reads as ended, even while the reading
// thread is waiting for input that may never come, so a program blocked on
// its input unwinds as it would at the input's end instead of being cut off
// after the stop's grace.
//
// Interrupt() from any thread (a stop notice on the signal watcher); the
// stream itself is the reading thread's.
class InterruptibleInput : public std::streambuf {
public:
    explicit InterruptibleInput(int fd = 0);
    ~InterruptibleInput() override;
    InterruptibleInput(const InterruptibleInput&) = delete;
    InterruptibleInput& operator=(const InterruptibleInput&) = delete;

    void Interrupt() noexcept;

protected:
    int_type underflow() override;

private:
    int fd_;
    int wake_;  // an eventfd, readable once interrupted
    std::array<char, 4096> buffer_{};
};

}  // namespace mirlo_apps
