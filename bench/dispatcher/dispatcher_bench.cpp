// The dispatcher's cost against the cheapest thing that could do its job:
// an idle frame step against an empty std::function call, and stepping many
// running frame tasks against resuming bare coroutines.

#include <benchmark/benchmark.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"
#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"

namespace {

using bench_support::Goal;
using Clock = std::chrono::steady_clock;
// Large enough that the cost of one step, divided over all tasks, outweighs the fixed cost of a
// frame.
constexpr int kTasks = 10'000;

// The baseline coroutine: suspends forever, does nothing else.
struct Bare {
    struct promise_type {
        Bare get_return_object() { return Bare{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        // Creating the coroutine runs none of its body; the first resume carries it to the first
        // co_yield.
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        std::suspend_always yield_value(int) noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() {}
    };
    // A plain handle without a destructor: the coroutine frame outlives the Bare that returned it,
    // and whoever keeps the handle must destroy it.
    std::coroutine_handle<promise_type> handle;
};

Bare BareLoop(long& counter) {
    for (;;) {
        ++counter;
        co_yield 0;
    }
}

// The same body as BareLoop, so that the difference in time comes from the task type and the
// dispatcher. The counter is held by reference and must outlive the task.
platform::FrameTask TaskLoop(long& counter) {
    for (;;) {
        ++counter;
        co_yield platform::NextFrame{};
    }
}

// An engine with one dispatcher component, which the benchmarks drive directly instead of through
// engine frames. No benchmark here moves the manual clock.
struct Fixture {
    platform::ManualClock clock;
    platform::Engine engine{clock};
    VelderFramework::VelderMainthreadDispatcher* dispatcher;
    Fixture() {
        auto& object = engine.CreateObject("VelderMainthreadDispatcher");
        dispatcher = &object.AddComponent<VelderFramework::VelderMainthreadDispatcher>();
    }
};

// The last run's rounds of TaskStepsAgainstBareResumes, nanoseconds per task, paired by round.
std::vector<double> g_taskSteps, g_bareResumes;

void EmptyDispatcherStep(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.dispatcher->Update();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(EmptyDispatcherStep)->Repetitions(9);

void EmptyFunctionCall(benchmark::State& state) {
    std::function<void()> empty = [] {};
    // Hides the stored target from the optimiser, which could otherwise inline the empty lambda
    // and leave no call to measure.
    benchmark::DoNotOptimize(empty);
    for (auto _ : state) {
        empty();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(EmptyFunctionCall)->Repetitions(9);

// Both sides are measured in alternation, in rounds, and compared round by
// round, so that load from other processes falls on both alike.
void TaskStepsAgainstBareResumes(benchmark::State& state) {
    constexpr int kFramesPerRound = 50;
    constexpr int kRounds = 9;
    Fixture f;
    long counter = 0;
    // Committing and the first Update and BeginFrame happen before any timing, so the rounds below
    // measure AdvanceFrame by itself.
    for (int i = 0; i < kTasks; ++i) f.dispatcher->Commit(TaskLoop(counter));
    f.dispatcher->Update();
    f.dispatcher->Tasks().BeginFrame();

    long bareCounter = 0;
    std::vector<std::coroutine_handle<Bare::promise_type>> handles;
    for (int i = 0; i < kTasks; ++i) handles.push_back(BareLoop(bareCounter).handle);
    // Takes every coroutine past its initial suspension, so that each timed resume runs from one
    // co_yield to the next.
    for (auto h : handles) h.resume();

    // Gives nanoseconds per task and frame: a round of 5 ms over 50 frames and 10,000 tasks is
    // 5,000,000 / 50 / 10,000 = 10 ns.
    auto perStep = [](auto&& body) {
        const auto start = Clock::now();
        for (int frame = 0; frame < kFramesPerRound; ++frame) body();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kFramesPerRound / kTasks;
    };
    std::vector<double> ours, bare;
    for (auto _ : state) {
        // Each iteration starts afresh, so what is left after the loop is the last iteration's
        // nine rounds, with ours[i] and bare[i] measured back to back.
        ours.clear();
        bare.clear();
        for (int round = 0; round < kRounds; ++round) {
            ours.push_back(perStep([&] { f.dispatcher->Tasks().AdvanceFrame(); }));
            bare.push_back(perStep([&] {
                for (auto h : handles) h.resume();
            }));
        }
    }
    state.counters["ns_per_task_step"] = bench_support::Quantile(ours, 0.5);
    state.counters["ns_per_bare_resume"] = bench_support::Quantile(bare, 0.5);
    g_taskSteps = ours;
    g_bareResumes = bare;
    benchmark::DoNotOptimize(counter);
    benchmark::DoNotOptimize(bareCounter);
    // The loops never finish, so their frames are freed here, while suspended at a co_yield.
    for (auto h : handles) h.destroy();
}
BENCHMARK(TaskStepsAgainstBareResumes)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    bench_support::RatioReporter reporter;
    if (!bench_support::RunInterleaved(argc, argv, reporter)) return 1;
    // Both goals are upper limits, since these are ratios of time: smaller is better for the
    // dispatcher.
    reporter.PrintRatio("empty dispatcher step / empty std::function call", "EmptyDispatcherStep", "EmptyFunctionCall",
                        Goal::AtMost, 3.0);
    bench_support::PrintPairedRatio("per-task step through the dispatcher / bare coroutine resume", g_taskSteps,
                                    g_bareResumes, Goal::AtMost, 1.5);
    return 0;
}
