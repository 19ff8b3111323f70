#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::detail {

class SignalState;

// Where raised signals of parked tasks queue up for their runner, which
// takes them at the start of its next frame. Posted to from any thread.
class WakeInbox {
public:
    void Post(std::shared_ptr<SignalState> signal) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            raised_.push_back(std::move(signal));
            any_.store(true, std::memory_order_release);
        }
        if (notice_) notice_();
    }
    // Set on the runner's thread before any task parks; called by Post on
    // the poster's thread after the signal is in.
    void SetNotice(std::function<void()> notice) { notice_ = std::move(notice); }
    // One load per frame while nothing was posted.
    bool Any() const noexcept { return any_.load(std::memory_order_acquire); }
    // Hands the posted signals over, keeping `into`'s storage for the next frame.
    void TakeInto(std::vector<std::shared_ptr<SignalState>>& into) {
        into.clear();
        const std::lock_guard<std::mutex> lock(mutex_);
        any_.store(false, std::memory_order_relaxed);
        into.swap(raised_);
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<SignalState>> raised_;
    std::atomic<bool> any_{false};
    std::function<void()> notice_;
};

// The state a FrameSignal's copies share: raised or not, and while a task is
// parked on it, the inbox of the runner that holds the task.
class SignalState : public std::enable_shared_from_this<SignalState> {
public:
    static constexpr std::size_t kNotParked = static_cast<std::size_t>(-1);

    void Raise() noexcept {
        std::shared_ptr<WakeInbox> inbox;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (raised_) return;
            raised_ = true;
            inbox = std::move(inbox_);
        }
        // Outside the lock: the runner may be gone by now, and the inbox with
        // only this reference left; posting to it then is harmless.
        if (inbox) inbox->Post(shared_from_this());
    }
    bool IsRaised() const noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        return raised_;
    }

    // The runner parks a task on the signal; false when it is raised already
    // (the task then goes on in the next frame).
    bool Park(std::shared_ptr<WakeInbox> inbox) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (raised_) return false;
        inbox_ = std::move(inbox);
        return true;
    }
    // The task left the wait some other way (its deadline, its end).
    void Unpark() noexcept {
        std::shared_ptr<WakeInbox> inbox;
        const std::lock_guard<std::mutex> lock(mutex_);
        inbox = std::move(inbox_);
        slot = kNotParked;
    }

    // The runner's own note of where the parked task is (main thread only).
    std::size_t slot = kNotParked;

private:
    mutable std::mutex mutex_;
    bool raised_ = false;
    std::shared_ptr<WakeInbox> inbox_;
};

}  // namespace platform::detail
