/*
 * Measures how long single frames take on an engine whose dispatcher advances the committed tasks.
 * Samples are in seconds and exclude the wait between frames.
 */
#include "bench/http/main_thread.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace http_bench {

MainThread::MainThread() {
    auto& object = engine.CreateObject(std::string(VelderFramework::VelderMainthreadDispatcher::kObjectName));
    dispatcher = &object.AddComponent<VelderFramework::VelderMainthreadDispatcher>();
}

std::vector<double> MainThread::SampleFrameSteps(int frames, std::chrono::microseconds period) {
    std::vector<double> steps;
    steps.reserve(static_cast<std::size_t>(frames));
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        // Deadlines advance by a fixed period, so after an overlong frame the next ones run
        // without sleeping until the schedule is caught up.
        std::this_thread::sleep_until(next);
        next += period;
        const auto begin = std::chrono::steady_clock::now();
        engine.RunFrame();
        steps.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    return steps;
}

// Both references must outlive the task, which reads `stop` anew each time it resumes.
platform::FrameTask YieldFramesUntil(const std::atomic<bool>& stop, int& finished) {
    while (!stop.load(std::memory_order_relaxed)) co_yield platform::NextFrame{};
    ++finished;
}

// Nearest rank: for 3,000 samples, 0.5 gives index 1499. Takes a copy because nth_element reorders
// it.
double Percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) return 0.0;
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size()))) - 1;
    const auto at = samples.begin() + static_cast<std::ptrdiff_t>(std::min(rank, samples.size() - 1));
    std::nth_element(samples.begin(), at, samples.end());
    return *at;
}

}  // namespace http_bench
