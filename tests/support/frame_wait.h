#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// Runs `frame` until `done` answers true. Network answers arrive in real
// time, so the wait is bounded in real time and yields between frames;
// timed behaviour itself is stepped on the manual clock by the caller.
// False when `done` never came within `limit`.
inline bool RunFramesUntil(const std::function<void()>& frame, const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        frame();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return true;
}

}  // namespace testing_support
