// The smallest program that shows the frame loop: a dispatcher on its scene
// object, tasks committed from the main thread and from a worker thread, a
// combined sequence, a timed wait and a native event, at 60 frames a second.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"
#include "platform/clock/system_clock.h"
#include "platform/engine/engine.h"
#include "platform/log/log.h"

namespace {

using platform::FrameTask;
using platform::Log;

FrameTask Countdown(std::string name, int frames) {
    for (int i = frames; i > 0; --i) {
        Log::Info(name + ": " + std::to_string(i));
        co_yield platform::NextFrame{};
    }
    Log::Info(name + ": done");
}

FrameTask Pause(double seconds) {
    Log::Info("waiting " + std::to_string(seconds) + " s on the clock");
    co_yield platform::WaitSeconds{seconds};
    Log::Info("wait over");
}

}  // namespace

int main() {
    platform::SystemClock clock;
    platform::Engine engine(clock);
    auto& object = engine.CreateObject(std::string(VelderFramework::VelderMainthreadDispatcher::kObjectName));
    engine.KeepAcrossScenes(object);
    auto& dispatcher = object.AddComponent<VelderFramework::VelderMainthreadDispatcher>();

    VelderFramework::VelderMainthreadDispatcher::AddNativeObserver(
        "Hello", [](const std::string& data) { Log::Info("native event Hello with data \"" + data + "\""); });

    dispatcher.Commit(Countdown("first", 3));
    std::vector<FrameTask> sequence;
    sequence.push_back(Countdown("sequence a", 2));
    sequence.push_back(Pause(0.25));
    sequence.push_back(Countdown("sequence b", 2));
    dispatcher.Commit(std::move(sequence));
    std::thread worker([&] { dispatcher.Commit(Countdown("from a worker thread", 2)); });
    worker.join();
    engine.PostNativeEvent("VelderMainthreadDispatcher", "Hello:world:with:colons");

    const auto frame = std::chrono::microseconds(16'667);
    auto next = std::chrono::steady_clock::now();
    int frames = 0;
    while (frames < 600 && (frames < 2 || dispatcher.Tasks().RunningCount() > 0 || dispatcher.QueuedCount() > 0)) {
        engine.RunFrame();
        ++frames;
        next += frame;
        std::this_thread::sleep_until(next);
    }
    std::printf("frame loop ran %d frames; all tasks finished\n", frames);
    dispatcher.Destroy();
    return 0;
}
