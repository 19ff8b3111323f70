#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"
#include "platform/clock/system_clock.h"
#include "platform/engine/engine.h"
#include "platform/tasks/frame_task.h"

namespace http_bench {

// The main thread as the app has it: the engine's frame loop on the system
// clock with the dispatcher's scene object.
struct MainThread {
    platform::SystemClock clock;
    platform::Engine engine{clock};
    VelderFramework::VelderMainthreadDispatcher* dispatcher = nullptr;

    MainThread();
    // Runs frames one `period` apart and returns how long each frame step took, in seconds.
    std::vector<double> SampleFrameSteps(int frames, std::chrono::microseconds period);
    // Runs frames one `period` apart until `done` holds or `limit` passed; false on the limit.
    template <class Done>
    bool RunFramesUntil(Done done, std::chrono::microseconds period, std::chrono::seconds limit);
};

// The plainest frame task: yields NextFrame until `stop`, then counts itself finished.
platform::FrameTask YieldFramesUntil(const std::atomic<bool>& stop, int& finished);

// The `fraction` (0..1) percentile of the samples.
double Percentile(std::vector<double> samples, double fraction);

template <class Done>
bool MainThread::RunFramesUntil(Done done, std::chrono::microseconds period, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto next = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_until(next);
        next += period;
        engine.RunFrame();
    }
    return true;
}

}  // namespace http_bench
