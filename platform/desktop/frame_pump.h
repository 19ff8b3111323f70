#pragma once

#include <chrono>
#include <functional>

namespace platform {

// Runs the frame loop from the GLib main loop: the frame callback is called
// on the main loop's thread at `framesPerSecond` (a steady rate, catching up
// without bursts when a frame ran late), or as often as the loop is idle for
// 0. Between frames the loop serves the window, the browser engine and
// timers, so the frame callback never waits for them and they never wait
// for a frame longer than it runs. Starts at once; stops when destroyed.
class FramePump {
public:
    using Frame = std::function<void()>;

    FramePump(double framesPerSecond, Frame frame);
    ~FramePump();
    FramePump(const FramePump&) = delete;
    FramePump& operator=(const FramePump&) = delete;

private:
    static int tick(void* self);
    void schedule();

    std::chrono::steady_clock::duration interval_{};
    std::chrono::steady_clock::time_point next_;
    Frame frame_;
    unsigned source_ = 0;
};

}  // namespace platform
