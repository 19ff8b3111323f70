#pragma once

namespace platform::detail {

// A counter in the kernel that one thread raises and another waits on in
// its poll set: the cheapest cross-thread wake-up there is for a thread that
// sleeps in poll (one write to raise, one read to take it back).
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // The descriptor to poll for reading; readable while raised.
    int Fd() const noexcept { return fd_; }
    // Any thread. Raises it; raising it again before Take is harmless.
    void Raise() noexcept;
    // The waiting thread, once the poll saw it readable: lowers it again.
    void Take() noexcept;

private:
    int fd_;
};

}  // namespace platform::detail
