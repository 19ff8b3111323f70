/*
 * Steps coroutine tasks frame by frame and compares the trace they write with the expected order.
 * Start runs a task up to its first yield, each RunFrame then resumes the tasks that are due, and
 * a manual clock decides when timed waits end. The runner tests cover order, nesting, exceptions
 * and stopping; the FrameTask tests at the end advance tasks by hand to check who owns a frame and
 * when it is destroyed.
 */
#include "platform/tasks/frame_task_runner.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"
#include "platform/tasks/detail/frame_task_access.h"
#include "tests/support/lifetime_counter.h"
#include "tests/support/log_capture.h"

namespace {

using platform::FrameTask;
using platform::NextFrame;
using platform::WaitSeconds;

// Records "<name><step>" at every step; runs `frames` steps.
FrameTask Steps(std::vector<std::string>& trace, std::string name, int frames) {
    // With name "a" and two frames the trace is a0 at the start, a1 after one frame and a-end
    // after the next. The name is taken by value, so the coroutine keeps its own copy; the trace
    // is a reference and must outlive the task.
    for (int i = 0; i < frames; ++i) {
        trace.push_back(name + std::to_string(i));
        co_yield NextFrame{};
    }
    trace.push_back(name + "-end");
}

FrameTask Outer(std::vector<std::string>& trace) {
    trace.push_back("outer-begin");
    // The nested task's first step belongs to the same step as "outer-begin", and its last one to
    // the same step as "outer-after-inner": going in or out of a nested task costs no frame.
    co_yield Steps(trace, "inner", 2);
    trace.push_back("outer-after-inner");
    co_yield NextFrame{};
    trace.push_back("outer-end");
}

FrameTask Waits(std::vector<std::string>& trace, double seconds) {
    trace.push_back("before-wait");
    co_yield WaitSeconds{seconds};
    trace.push_back("after-wait");
}

FrameTask Throws(std::vector<std::string>& trace) {
    trace.push_back("throws-0");
    co_yield NextFrame{};
    throw std::runtime_error("boom");
}

FrameTask Holds(int& live) {
    // A local of the coroutine, so it exists only from the first step on. A task that was made but
    // never advanced does not count as live.
    testing_support::LifetimeCounter counter(live);
    for (;;) co_yield NextFrame{};
}

struct Runner : ::testing::Test {
    platform::ManualClock clock;
    platform::FrameTaskRunner runner{clock};
    std::vector<std::string> trace;

    // Clears the trace first, so the result holds just what this one frame added, without the
    // entries written by Start.
    std::vector<std::string> Frame() {
        trace.clear();
        runner.RunFrame();
        return trace;
    }
};

using Trace = std::vector<std::string>;

TEST_F(Runner, FirstStepAtStartThenOneStepPerFrame) {
    runner.Start(Steps(trace, "a", 2));
    EXPECT_EQ(trace, Trace{"a0"});
    EXPECT_EQ(Frame(), Trace{"a1"});
    EXPECT_EQ(Frame(), Trace{"a-end"});
    EXPECT_EQ(runner.RunningCount(), 0u);
    EXPECT_EQ(Frame(), Trace{});
}

// Records the frame's time that each resume after NextFrame hands it, and
// moves the clock on, as work that takes time would.
FrameTask RecordsFrameTimes(std::vector<platform::FrameTime>& times, platform::ManualClock& clock, int frames) {
    for (int i = 0; i < frames; ++i) {
        // The yield suspends first and produces its value on resume. Start therefore records
        // nothing, and each later frame adds one time.
        times.push_back(co_yield platform::NextFrameWithTime{});
        clock.AdvanceSeconds(1);
    }
}

FrameTask NestsFrameTimes(std::vector<platform::FrameTime>& times, platform::ManualClock& clock) {
    auto nested = RecordsFrameTimes(times, clock, 1);
    // The nested task records the first frame's time. When it ends, the parent goes on in the same
    // frame and yields, so its own time comes from the second frame.
    co_yield std::move(nested);
    times.push_back(co_yield platform::NextFrameWithTime{});
}

// One clock reading per frame, taken before any task runs, is every task's
// time in that frame, nested ones included; outside a runner there is none.
TEST_F(Runner, EveryTaskOfAFrameGetsThatFramesTime) {
    std::vector<platform::FrameTime> first, second, nested;
    runner.Start(RecordsFrameTimes(first, clock, 2));
    runner.Start(RecordsFrameTimes(second, clock, 2));
    runner.Start(NestsFrameTimes(nested, clock));
    const platform::Ticks t0 = clock.UtcNow();
    runner.RunFrame();
    const platform::Ticks t1 = clock.UtcNow();  // three seconds later: each task moved it on
    runner.RunFrame();
    using Times = std::vector<platform::FrameTime>;
    EXPECT_EQ(first, (Times{t0, t1}));
    EXPECT_EQ(second, (Times{t0, t1}));
    EXPECT_EQ(nested, (Times{t0, t1}));
    // Three tasks each move the clock by one second during the first frame, yet all recorded t0.
    // Reading the clock per task would have given t0, t0+1 and t0+2.
    EXPECT_EQ(t1 - t0, platform::SecondsToTicks(3));

    std::vector<platform::FrameTime> alone;
    FrameTask task = RecordsFrameTimes(alone, clock, 1);
    // The first Advance only reaches the yield; the second resumes it and records the missing
    // time.
    task.Advance();
    task.Advance();
    EXPECT_EQ(alone, Times{std::nullopt});
}

TEST_F(Runner, TaskStartedDuringAFrameTakesItsNextStepInTheNextFrame) {
    runner.BeginFrame();
    // Its first step runs inside Start. AdvanceFrame must then pass it over because it joined
    // after BeginFrame; otherwise late1 would appear in the same frame.
    runner.Start(Steps(trace, "late", 2));
    runner.AdvanceFrame();
    EXPECT_EQ(trace, Trace{"late0"});
    EXPECT_EQ(Frame(), Trace{"late1"});
}

TEST_F(Runner, NestedTaskRunsAtOnceAndParentResumesWhenItFinishes) {
    runner.Start(Outer(trace));
    EXPECT_EQ(trace, (Trace{"outer-begin", "inner0"}));
    EXPECT_EQ(Frame(), Trace{"inner1"});
    EXPECT_EQ(Frame(), (Trace{"inner-end", "outer-after-inner"}));
    EXPECT_EQ(Frame(), Trace{"outer-end"});
    EXPECT_EQ(runner.RunningCount(), 0u);
}

TEST_F(Runner, TimedWaitIsMeasuredOnTheClockNotInFrames) {
    runner.Start(Waits(trace, 2.5));
    // A hundred frames pass with the clock standing still, so a wait that counted frames would end
    // here.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(Frame(), Trace{});
    clock.AdvanceSeconds(2.4);
    EXPECT_EQ(Frame(), Trace{});
    // 2.4 and 0.1 seconds make exactly 2.5, so reaching the end of the wait is enough; it need not
    // be passed.
    clock.AdvanceSeconds(0.1);
    EXPECT_EQ(Frame(), Trace{"after-wait"});
}

TEST_F(Runner, ZeroWaitResumesNextFrame) {
    runner.Start(Waits(trace, 0));
    // Had the wait ended inside Start, "after-wait" would have been cleared with the old trace and
    // this frame would be empty.
    EXPECT_EQ(Frame(), Trace{"after-wait"});
}

TEST_F(Runner, ExceptionEndsOnlyThatTaskAndIsLogged) {
    testing_support::LogCapture log;
    // Started ahead of "b", so the exception is thrown before "b" has its turn in that frame and
    // must not cost it the step.
    runner.Start(Throws(trace));
    runner.Start(Steps(trace, "b", 3));
    EXPECT_EQ(Frame(), Trace{"b1"});
    EXPECT_TRUE(log.Contains("frame task failed: boom"));
    EXPECT_EQ(runner.RunningCount(), 1u);
    EXPECT_EQ(Frame(), Trace{"b2"});
}

TEST_F(Runner, ExceptionInNestedTaskEndsTheChain) {
    testing_support::LogCapture log;
    // The trace is a parameter and not a capture: parameters are copied into the coroutine's
    // frame, while captures would stay in the lambda object, which may be gone by the next step.
    auto outer = [](Trace& t) -> FrameTask {
        co_yield Throws(t);
        t.push_back("never");
    };
    runner.Start(outer(trace));
    Frame();
    EXPECT_EQ(runner.RunningCount(), 0u);
    EXPECT_TRUE(log.Contains("frame task failed: boom"));
    // An exception in the nested task takes the parent down with it; the parent is not resumed
    // after its yield.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "never"), 0);
}

TEST_F(Runner, StopAllDestroysFramesOnce) {
    int live = 0;
    runner.Start(Holds(live));
    runner.Start(Holds(live));
    Frame();
    EXPECT_EQ(live, 2);
    runner.StopAll();
    // Exactly 0 and not below it: each frame is destroyed once.
    EXPECT_EQ(live, 0);
}

TEST_F(Runner, TasksKeepTheirStartOrderWhenOthersEndOrWait) {
    runner.Start(Steps(trace, "a", 3));
    runner.Start(Steps(trace, "b", 1));
    runner.Start(Waits(trace, 1.0));
    runner.Start(Steps(trace, "c", 3));
    // "b" ends between "a" and "c" while the waiting task stays silent. Removing or skipping a
    // task must not reorder the rest, so in the next frame "after-wait" comes before "c2".
    EXPECT_EQ(Frame(), (Trace{"a1", "b-end", "c1"}));
    clock.AdvanceSeconds(1.0);
    EXPECT_EQ(Frame(), (Trace{"a2", "after-wait", "c2"}));
    EXPECT_EQ(Frame(), (Trace{"a-end", "c-end"}));
    EXPECT_EQ(runner.RunningCount(), 0u);
}

// Writes its name to the trace when destroyed.
struct Farewell {
    std::vector<std::string>& trace;
    std::string name;
    ~Farewell() { trace.push_back(name + "-destroyed"); }
};

FrameTask HoldsUntilDestroyed(std::vector<std::string>& trace, std::string name) {
    Farewell farewell{trace, std::move(name)};
    for (;;) co_yield NextFrame{};
}

FrameTask HoldsNested(std::vector<std::string>& trace) {
    Farewell farewell{trace, "outer"};
    auto inner = HoldsUntilDestroyed(trace, "inner");
    // Moving the task out leaves an empty local behind, so the nested frame is destroyed by
    // whoever took it over and not together with this one.
    co_yield std::move(inner);
}

TEST_F(Runner, StoppingANestedChainDestroysTheInnermostTaskFirst) {
    runner.Start(HoldsNested(trace));
    Frame();
    runner.StopAll();
    // The innermost task has to go first, because a nested task may refer to locals of its parent.
    EXPECT_EQ(trace, (Trace{"inner-destroyed", "outer-destroyed"}));
    EXPECT_EQ(runner.RunningCount(), 0u);
}

TEST_F(Runner, TaskStartedByAStepThatBeginsAFrameIsKeptForTheNextFrame) {
    auto starter = [](platform::FrameTaskRunner& r, Trace& t) -> FrameTask {
        co_yield NextFrame{};
        // Start runs "late0" at once, within the frame that is already under way, so it shows up
        // in that frame's trace.
        r.Start(Steps(t, "late", 2));
        r.BeginFrame();  // inside a step: must neither drop nor advance the new task
        co_yield NextFrame{};
    };
    runner.Start(starter(runner, trace));
    EXPECT_EQ(Frame(), Trace{"late0"});
    EXPECT_EQ(Frame(), Trace{"late1"});
    EXPECT_EQ(Frame(), Trace{"late-end"});
}

TEST(FrameTask, FinishedTaskIsNeverAdvancedAgain) {
    std::vector<std::string> trace;
    // Calling the coroutine runs none of it: even with no frames to yield, the task is unfinished
    // until its first Advance.
    FrameTask task = Steps(trace, "a", 0);
    EXPECT_FALSE(task.IsFinished());
    EXPECT_EQ(task.Advance().kind, FrameTask::StepKind::Finished);
    EXPECT_TRUE(task.IsFinished());
    // Resuming a finished coroutine is undefined behaviour, so Advance has to answer from the
    // task's state alone.
    EXPECT_EQ(task.Advance().kind, FrameTask::StepKind::Finished);
    EXPECT_EQ(trace, Trace{"a-end"});
}

TEST(FrameTask, ExceptionIsRethrownOnceThenTaskIsFinished) {
    std::vector<std::string> trace;
    FrameTask task = Throws(trace);
    task.Advance();
    EXPECT_THROW(task.Advance(), std::runtime_error);
    EXPECT_TRUE(task.IsFinished());
    // The exception is handed over once; after that the task acts like any finished one.
    EXPECT_NO_THROW(task.Advance());
}

TEST(FrameTask, DestroyingASuspendedTaskReleasesItsFrameAndNestedTask) {
    int live = 0;
    {
        auto outer = [](int& l) -> FrameTask { co_yield Holds(l); };
        FrameTask task = outer(live);
        auto step = task.Advance();
        ASSERT_EQ(step.kind, FrameTask::StepKind::Nested);
        // The step now owns the nested task. Holds makes its counter in the first step, so live is
        // 1 only after this call. Leaving the scope destroys the step before the parent task.
        step.nested.Advance();
        EXPECT_EQ(live, 1);
    }
    EXPECT_EQ(live, 0);
}

// Holds its argument in its frame from the moment it is made.
FrameTask Keeps(testing_support::LifetimeCounter) {
    // The parameter has no name but still lives in the coroutine's frame from the call on, so the
    // task counts as live before its first step, unlike Holds.
    for (;;) co_yield NextFrame{};
}

TEST(FrameTask, NestedTaskNobodyTookIsDestroyedWhenItsParentGoesOn) {
    int live = 0;
    auto outer = [](int& l) -> FrameTask {
        // The temporary counter is gone after this statement; the one still counted is the copy in
        // the nested frame.
        auto nested = Keeps(testing_support::LifetimeCounter(l));
        co_yield std::move(nested);
        co_yield NextFrame{};
    };
    // The runner's lean step, which leaves the nested task in the frame.
    using Access = platform::detail::FrameTaskAccess;
    FrameTask task = outer(live);
    ASSERT_EQ(Access::Resume(task), FrameTask::StepKind::Nested);
    EXPECT_EQ(live, 1);
    // Nobody took the nested task, so going on with the parent must destroy it: live falls from 1
    // to 0, and there is nothing left to take.
    EXPECT_EQ(Access::Resume(task), FrameTask::StepKind::NextFrame);
    EXPECT_EQ(live, 0);
    EXPECT_TRUE(Access::TakeNested(task).IsEmpty());
}

}  // namespace

