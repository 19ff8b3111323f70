#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/tasks/frame_signal.h"
#include "platform/tasks/frame_task_runner.h"
#include "tests/support/lifetime_counter.h"

namespace {

using platform::FrameSignal;
using platform::FrameTask;
using platform::FrameTime;
using platform::NextFrame;
using platform::Ticks;
using platform::WaitForSignal;
using Trace = std::vector<std::string>;

// Waits once; records why it woke ("<name>:signal", ":deadline", ":both" or
// ":nothing") and the frame's time it was handed.
FrameTask WaitsOnce(Trace& trace, std::string name, FrameSignal signal, std::optional<Ticks> deadline,
                    std::vector<FrameTime>* times = nullptr) {
    const FrameTime now = co_yield WaitForSignal{signal, deadline};
    if (times) times->push_back(now);
    const bool raised = signal.IsRaised();
    const bool late = deadline && now && *deadline < *now;
    trace.push_back(name + (raised && late ? ":both" : raised ? ":signal" : late ? ":deadline" : ":nothing"));
}

// Records every frame it runs in, until `frames` frames passed.
FrameTask Steps(Trace& trace, std::string name, int frames) {
    for (int i = 0; i < frames; ++i) {
        trace.push_back(name + std::to_string(i));
        co_yield NextFrame{};
    }
}

struct SignalWait : ::testing::Test {
    platform::ManualClock clock;
    platform::FrameTaskRunner runner{clock};
    Trace trace;

    Trace Frame() {
        trace.clear();
        runner.RunFrame();
        return trace;
    }
    Ticks In(double seconds) const { return clock.UtcNow() + platform::SecondsToTicks(seconds); }
};

TEST_F(SignalWait, ParkedTaskSleepsUntilItsSignalThenResumesInTheNextFrame) {
    FrameSignal signal;
    std::vector<FrameTime> times;
    runner.Start(WaitsOnce(trace, "a", signal, std::nullopt, &times));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Frame(), Trace{});
    EXPECT_EQ(runner.RunningCount(), 1u);
    signal.Raise();
    signal.Raise();  // only the first counts
    clock.AdvanceSeconds(1);
    EXPECT_EQ(Frame(), Trace{"a:signal"});
    EXPECT_EQ(times, std::vector<FrameTime>{clock.UtcNow()});
    EXPECT_EQ(runner.RunningCount(), 0u);
    EXPECT_EQ(Frame(), Trace{});
}

TEST_F(SignalWait, DeadlineWakesInTheFirstFrameWhoseTimeIsPastIt) {
    FrameSignal signal;
    runner.Start(WaitsOnce(trace, "a", signal, In(2.0)));
    clock.AdvanceSeconds(2.0);  // at the deadline: not past it
    EXPECT_EQ(Frame(), Trace{});
    clock.AdvanceSeconds(0.001);
    EXPECT_EQ(Frame(), Trace{"a:deadline"});
    signal.Raise();  // after the task ended: nothing to wake
    EXPECT_EQ(Frame(), Trace{});
}

// A signal and a passed deadline in one frame wake the task once; it sees both.
TEST_F(SignalWait, SignalAndDeadlineInTheSameFrameWakeOnce) {
    FrameSignal signal;
    runner.Start(WaitsOnce(trace, "a", signal, In(1.0)));
    clock.AdvanceSeconds(1.5);
    signal.Raise();
    EXPECT_EQ(Frame(), Trace{"a:both"});
    EXPECT_EQ(runner.RunningCount(), 0u);
}

TEST_F(SignalWait, SignalRaisedBeforeTheWaitResumesInTheNextFrame) {
    FrameSignal signal;
    signal.Raise();
    runner.Start(WaitsOnce(trace, "a", signal, std::nullopt));
    EXPECT_EQ(trace, Trace{});
    EXPECT_EQ(Frame(), Trace{"a:signal"});
}

// Raised during a frame (by another task's step, as a callback would): the
// parked task goes on in the frame after, never in the same one.
TEST_F(SignalWait, SignalRaisedDuringAFrameWakesInTheNextFrame) {
    FrameSignal signal;
    auto raiser = [](FrameSignal s) -> FrameTask {
        co_yield NextFrame{};
        s.Raise();
    };
    runner.Start(raiser(signal));
    runner.Start(WaitsOnce(trace, "a", signal, std::nullopt));
    EXPECT_EQ(Frame(), Trace{});
    EXPECT_EQ(Frame(), Trace{"a:signal"});
}

// Woken tasks take their place among the running ones in start order, as if
// they had polled every frame; the order of their signals does not matter.
TEST_F(SignalWait, WokenTasksResumeInStartOrderAmongTheRunningOnes) {
    FrameSignal first, second, third;
    runner.Start(WaitsOnce(trace, "w1", first, std::nullopt));
    runner.Start(Steps(trace, "s", 3));
    runner.Start(WaitsOnce(trace, "w2", second, In(1.0)));
    runner.Start(WaitsOnce(trace, "w3", third, std::nullopt));
    runner.Start(Steps(trace, "t", 3));
    EXPECT_EQ(Frame(), (Trace{"s1", "t1"}));
    third.Raise();
    first.Raise();
    clock.AdvanceSeconds(2.0);  // w2 by its deadline
    EXPECT_EQ(Frame(), (Trace{"w1:signal", "s2", "w2:deadline", "w3:signal", "t2"}));
    EXPECT_EQ(runner.RunningCount(), 2u);
}

// A task that waits again after waking (the answer is not there yet) parks
// again; a nested task that parks holds its parent until it finishes.
TEST_F(SignalWait, NestedAndRepeatedWaitsPark) {
    FrameSignal early, late;
    auto waitsTwice = [](Trace& t, FrameSignal a, FrameSignal b) -> FrameTask {
        co_yield WaitForSignal{a, std::nullopt};
        t.push_back("after-a");
        co_yield WaitForSignal{b, std::nullopt};
        t.push_back("after-b");
    };
    auto outer = [](Trace& t, FrameTask inner) -> FrameTask {
        co_yield std::move(inner);
        t.push_back("outer-goes-on");
    };
    auto inner = waitsTwice(trace, early, late);
    runner.Start(outer(trace, std::move(inner)));
    EXPECT_EQ(Frame(), Trace{});
    early.Raise();
    EXPECT_EQ(Frame(), Trace{"after-a"});
    EXPECT_EQ(Frame(), Trace{});
    late.Raise();
    EXPECT_EQ(Frame(), (Trace{"after-b", "outer-goes-on"}));
    EXPECT_EQ(runner.RunningCount(), 0u);
}

FrameTask ParksHolding(int& live, FrameSignal signal) {
    testing_support::LifetimeCounter counter(live);
    co_yield WaitForSignal{signal, std::nullopt};
    ADD_FAILURE() << "a stopped task must never resume";
}

TEST_F(SignalWait, StoppedWhileParkedTheTaskIsDestroyedAndALaterSignalDoesNothing) {
    int live = 0;
    FrameSignal signal;
    runner.Start(ParksHolding(live, signal));
    Frame();
    EXPECT_EQ(live, 1);
    runner.StopAll();
    EXPECT_EQ(live, 0);
    EXPECT_EQ(runner.RunningCount(), 0u);
    signal.Raise();
    EXPECT_EQ(Frame(), Trace{});
}

TEST(SignalWaitRunner, DestroyedWithParkedTasksItDestroysThemAndLaterSignalsDoNothing) {
    platform::ManualClock clock;
    int live = 0;
    FrameSignal signal, timed;
    {
        platform::FrameTaskRunner runner(clock);
        runner.Start(ParksHolding(live, signal));
        auto timedTask = [](int& l, FrameSignal s, Ticks at) -> FrameTask {
            testing_support::LifetimeCounter counter(l);
            co_yield WaitForSignal{s, at};
        };
        runner.Start(timedTask(live, timed, clock.UtcNow()));
        EXPECT_EQ(live, 2);
    }
    EXPECT_EQ(live, 0);
    signal.Raise();
    timed.Raise();
}

// Outside a runner the wait is a NextFrame with no frame time: the routine polls.
TEST(SignalWaitAlone, AdvancedByHandTheWaitIsANextFrame) {
    Trace trace;
    FrameSignal signal;
    std::vector<FrameTime> times;
    FrameTask task = WaitsOnce(trace, "a", signal, std::nullopt, &times);
    EXPECT_EQ(task.Advance().kind, FrameTask::StepKind::NextFrame);
    EXPECT_EQ(task.Advance().kind, FrameTask::StepKind::Finished);
    EXPECT_EQ(trace, Trace{"a:nothing"});
    EXPECT_EQ(times, std::vector<FrameTime>{std::nullopt});
}

// Signals raised on another thread while the main thread runs frames: every
// parked task wakes exactly once, none is lost (run under TSan too).
TEST_F(SignalWait, SignalsFromAnotherThreadWakeEveryTaskOnce) {
    constexpr int kTasks = 200;
    std::vector<FrameSignal> signals(kTasks);
    std::atomic<int> woke{0};
    auto waits = [](std::atomic<int>& count, FrameSignal s) -> FrameTask {
        while (!s.IsRaised()) co_yield WaitForSignal{s, std::nullopt};
        count.fetch_add(1);
    };
    for (const FrameSignal& s : signals) runner.Start(waits(woke, s));
    std::thread raiser([&signals] {
        for (const FrameSignal& s : signals) {
            s.Raise();
            std::this_thread::yield();
        }
    });
    for (int frame = 0; frame < 100'000 && woke.load() < kTasks; ++frame) runner.RunFrame();
    raiser.join();
    runner.RunFrame();
    EXPECT_EQ(woke.load(), kTasks);
    EXPECT_EQ(runner.RunningCount(), 0u);
}

// Many waits with deadlines woken by their signals leave no backlog that
// would wake a later task at the wrong time.
TEST_F(SignalWait, ReusedSlotsKeepTheirOwnDeadlines) {
    for (int round = 0; round < 100; ++round) {
        FrameSignal signal;
        runner.Start(WaitsOnce(trace, "quick", signal, In(0.5)));
        signal.Raise();
        EXPECT_EQ(Frame(), Trace{"quick:signal"});
    }
    FrameSignal slow;
    runner.Start(WaitsOnce(trace, "slow", slow, In(10.0)));
    clock.AdvanceSeconds(1.0);  // past every earlier deadline, not this one
    EXPECT_EQ(Frame(), Trace{});
    clock.AdvanceSeconds(9.5);
    EXPECT_EQ(Frame(), Trace{"slow:deadline"});
}

// What a task that drives a runner of its own reads to park while all of
// that runner's tasks wait.
TEST_F(SignalWait, ARunnerTellsWhetherAnythingIsDueAndItsEarliestDeadline) {
    EXPECT_TRUE(runner.HasNothingDue()) << "an empty runner";
    EXPECT_EQ(runner.EarliestDeadline(), std::nullopt);

    runner.Start(Steps(trace, "s", 1));
    EXPECT_FALSE(runner.HasNothingDue()) << "a started task steps in the next frame";
    Frame();
    Frame();

    FrameSignal early, late, none;
    runner.Start(WaitsOnce(trace, "late", late, In(5.0)));
    runner.Start(WaitsOnce(trace, "early", early, In(2.0)));
    runner.Start(WaitsOnce(trace, "none", none, std::nullopt));
    EXPECT_TRUE(runner.HasNothingDue()) << "all parked, none due";
    EXPECT_EQ(runner.EarliestDeadline(), In(2.0));

    none.Raise();
    EXPECT_FALSE(runner.HasNothingDue()) << "a raised signal is due";
    EXPECT_EQ(Frame(), Trace{"none:signal"});
    EXPECT_TRUE(runner.HasNothingDue());

    clock.AdvanceSeconds(2.5);
    EXPECT_FALSE(runner.HasNothingDue()) << "a deadline passed";
    EXPECT_EQ(Frame(), Trace{"early:deadline"});
    EXPECT_EQ(runner.EarliestDeadline(), In(2.5)) << "the late one's, 5 s after the start";
}

// The pattern of a run that drives one runner per download slot: it parks
// on the runners' wake notice and their earliest deadline, and a slot's
// task still resumes in the frame after its signal, as if the run had
// stepped every frame.
TEST_F(SignalWait, ATaskParkedOnItsRunnersWakeNoticeResumesThemInTheSameFrame) {
    platform::FrameTaskRunner inner{clock};
    std::atomic<int> notices{0};
    FrameSignal innerWoken;  // one-shot: enough for the single wake below
    inner.SetWakeNotice([&] {
        ++notices;
        innerWoken.Raise();
    });
    int outerSteps = 0;
    auto drives = [&]() -> FrameTask {
        while (inner.RunningCount() != 0) {
            ++outerSteps;
            inner.RunFrame();
            if (inner.RunningCount() == 0) break;
            if (inner.HasNothingDue())
                co_yield WaitForSignal{innerWoken, inner.EarliestDeadline()};
            else
                co_yield NextFrame{};
        }
    };
    FrameSignal download;
    inner.Start(WaitsOnce(trace, "slot", download, std::nullopt));
    runner.Start(drives());
    const int stepsWhenParked = outerSteps;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Frame(), Trace{});
    EXPECT_EQ(outerSteps, stepsWhenParked) << "parked: no frame resumed the driving task";

    std::thread([&] { download.Raise(); }).join();
    EXPECT_EQ(notices.load(), 1);
    EXPECT_EQ(Frame(), Trace{"slot:signal"}) << "woken and resumed in the next frame";
    EXPECT_EQ(runner.RunningCount(), 0u);
}

}  // namespace
