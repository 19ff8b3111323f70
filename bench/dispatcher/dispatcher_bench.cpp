// The dispatcher's cost against the cheapest thing that could do its job:
// an idle frame step against an empty std::function call, and stepping many
// running frame tasks against resuming bare coroutines.

#include <algorithm>
#include <benchmark/benchmark.h>

#include <chrono>
#include <coroutine>
#include <cstdio>
#include <functional>
#include <vector>

#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"
#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTasks = 10'000;

// The baseline coroutine: suspends forever, does nothing else.
struct Bare {
    struct promise_type {
        Bare get_return_object() { return Bare{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        std::suspend_always yield_value(int) noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() {}
    };
    std::coroutine_handle<promise_type> handle;
};

Bare BareLoop(long& counter) {
    for (;;) {
        ++counter;
        co_yield 0;
    }
}

platform::FrameTask TaskLoop(long& counter) {
    for (;;) {
        ++counter;
        co_yield platform::NextFrame{};
    }
}

struct Fixture {
    platform::ManualClock clock;
    platform::Engine engine{clock};
    VelderFramework::VelderMainthreadDispatcher* dispatcher;
    Fixture() {
        auto& object = engine.CreateObject("VelderMainthreadDispatcher");
        dispatcher = &object.AddComponent<VelderFramework::VelderMainthreadDispatcher>();
    }
};

double g_emptyStep = 0, g_emptyFunction = 0, g_taskStep = 0, g_bareResume = 0;

void EmptyDispatcherStep(benchmark::State& state) {
    Fixture f;
    auto start = Clock::now();
    for (auto _ : state) {
        f.dispatcher->Update();
        benchmark::ClobberMemory();
    }
    g_emptyStep = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
}
BENCHMARK(EmptyDispatcherStep);

void EmptyFunctionCall(benchmark::State& state) {
    std::function<void()> empty = [] {};
    benchmark::DoNotOptimize(empty);
    auto start = Clock::now();
    for (auto _ : state) {
        empty();
        benchmark::ClobberMemory();
    }
    g_emptyFunction = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / state.iterations();
}
BENCHMARK(EmptyFunctionCall);

// Both sides are measured in alternation, in rounds, and compared by their
// medians, so that load from other processes falls on both alike.
void TaskStepsAgainstBareResumes(benchmark::State& state) {
    constexpr int kFramesPerRound = 50;
    constexpr int kRounds = 9;
    Fixture f;
    long counter = 0;
    for (int i = 0; i < kTasks; ++i) f.dispatcher->Commit(TaskLoop(counter));
    f.dispatcher->Update();
    f.dispatcher->Tasks().BeginFrame();

    long bareCounter = 0;
    std::vector<std::coroutine_handle<Bare::promise_type>> handles;
    for (int i = 0; i < kTasks; ++i) handles.push_back(BareLoop(bareCounter).handle);
    for (auto h : handles) h.resume();

    auto perStep = [](auto&& body) {
        const auto start = Clock::now();
        for (int frame = 0; frame < kFramesPerRound; ++frame) body();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kFramesPerRound / kTasks;
    };
    std::vector<double> ours, bare;
    for (auto _ : state) {
        ours.clear();
        bare.clear();
        for (int round = 0; round < kRounds; ++round) {
            ours.push_back(perStep([&] { f.dispatcher->Tasks().AdvanceFrame(); }));
            bare.push_back(perStep([&] {
                for (auto h : handles) h.resume();
            }));
        }
    }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    g_taskStep = median(ours);
    g_bareResume = median(bare);
    state.counters["ns_per_task_step"] = g_taskStep;
    state.counters["ns_per_bare_resume"] = g_bareResume;
    benchmark::DoNotOptimize(counter);
    benchmark::DoNotOptimize(bareCounter);
    for (auto h : handles) h.destroy();
}
BENCHMARK(TaskStepsAgainstBareResumes)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("ratio empty dispatcher step / empty std::function call: %.2f (goal <= 3)\n",
                g_emptyStep / g_emptyFunction);
    std::printf("ratio per-task step through the dispatcher / bare coroutine resume: %.2f (goal <= 1.5)\n",
                g_taskStep / g_bareResume);
    return 0;
}
