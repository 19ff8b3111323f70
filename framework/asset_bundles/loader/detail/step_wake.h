#pragma once

#include <mutex>

#include "platform/tasks/frame_signal.h"

namespace VelderFramework::detail {

// The wake-up of a routine that waits for the steps of one operation in
// turn (a bundle download: the transfer, then the check of its bytes).
// Each step's end raises the current signal from its own thread; the
// routine arms a fresh one before it looks at the operation again, so a
// step that ends between the look and the wait wakes it in the next frame
// instead of being missed.
class StepWake {
public:
    // Any thread.
    void Raise() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        signal_.Raise();
    }
    // The routine's thread, while it runs: the signal to wait on next. It
    // stays valid until the next Arm().
    const platform::FrameSignal& Arm() {
        const std::lock_guard<std::mutex> lock(mutex_);
        signal_ = platform::FrameSignal{};
        return signal_;
    }

private:
    mutable std::mutex mutex_;
    platform::FrameSignal signal_;
};

}  // namespace VelderFramework::detail
