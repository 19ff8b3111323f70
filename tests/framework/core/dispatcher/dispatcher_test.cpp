/*
 * Pins down when frame tasks run on the main-thread dispatcher and on the editor updator, by
 * driving an engine one frame at a time. Tests commit coroutines that write to a shared trace, and
 * Frame() clears that trace before it runs a frame, so an expectation shows what a single frame
 * did. Later tests cover stopping the dispatcher, commits from other threads and the routing of
 * native event strings to registered observers.
 */
#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/dispatcher/combine_frame_tasks.h"
#include "framework/core/dispatcher/editor_updator.h"
#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"
#include "tests/support/lifetime_counter.h"
#include "tests/support/log_capture.h"

namespace {

using platform::FrameTask;
using platform::NextFrame;
using VelderFramework::VelderMainthreadDispatcher;
using Trace = std::vector<std::string>;

// Writes one entry per resumption: with frames = 1 the first run adds a0 and suspends, the second
// adds a-end; with 0 the first run already ends. The name is taken by value so that the coroutine
// frame owns it, while the trace is a reference and must outlive the task.
FrameTask Steps(Trace& trace, std::string name, int frames) {
    for (int i = 0; i < frames; ++i) {
        trace.push_back(name + std::to_string(i));
        co_yield NextFrame{};
    }
    trace.push_back(name + "-end");
}

// The constructor already runs one frame, so the first Frame() of a test is the first one that can
// start a committed task.
struct Dispatcher : ::testing::Test {
    platform::ManualClock clock;
    platform::Engine engine{clock};
    VelderMainthreadDispatcher* dispatcher = nullptr;
    Trace trace;

    Dispatcher() {
        auto& object = engine.CreateObject(std::string(VelderMainthreadDispatcher::kObjectName));
        engine.KeepAcrossScenes(object);
        dispatcher = &object.AddComponent<VelderMainthreadDispatcher>();
        engine.RunFrame();  // Start() of the component
    }

    Trace Frame() {
        trace.clear();
        engine.RunFrame();
        return trace;
    }
};

TEST_F(Dispatcher, CommittedTasksStartInCommitOrderInTheNextFrame) {
    dispatcher->Commit(Steps(trace, "a", 1));
    dispatcher->Commit(Steps(trace, "b", 1));
    EXPECT_EQ(trace, Trace{});  // never inside Commit
    EXPECT_EQ(Frame(), (Trace{"a0", "b0"}));
    EXPECT_EQ(Frame(), (Trace{"a-end", "b-end"}));
}

TEST_F(Dispatcher, TaskCommittedByAFirstStepStartsOneFrameLater) {
    auto committer = [](VelderMainthreadDispatcher& d, Trace& t) -> FrameTask {
        t.push_back("committer");
        // Committed while a frame is working through its snapshot, so the child waits for the next
        // one.
        d.Commit(Steps(t, "child", 0));
        co_return;
    };
    dispatcher->Commit(committer(*dispatcher, trace));
    EXPECT_EQ(Frame(), Trace{"committer"});
    EXPECT_EQ(Frame(), Trace{"child-end"});
}

TEST_F(Dispatcher, CombinedTasksRunStrictlyInSequence) {
    std::vector<FrameTask> tasks;
    tasks.push_back(Steps(trace, "a", 3));
    tasks.push_back(Steps(trace, "b", 1));
    // The vector is joined into one task: b does not start until a has ended, yet b0 shares the
    // frame of a-end because no frame is spent between the two.
    dispatcher->Commit(std::move(tasks));
    EXPECT_EQ(Frame(), Trace{"a0"});
    EXPECT_EQ(Frame(), Trace{"a1"});
    EXPECT_EQ(Frame(), Trace{"a2"});
    // b's first step never comes before the frame in which a finished.
    EXPECT_EQ(Frame(), (Trace{"a-end", "b0"}));
    EXPECT_EQ(Frame(), Trace{"b-end"});
    EXPECT_EQ(dispatcher->Tasks().RunningCount(), 0u);
}

TEST_F(Dispatcher, EmptyCombinedCommitCompletesWithoutEffect) {
    dispatcher->Commit(std::vector<FrameTask>{});
    Frame();
    EXPECT_EQ(dispatcher->Tasks().RunningCount(), 0u);
    EXPECT_EQ(dispatcher->QueuedCount(), 0u);
}

TEST_F(Dispatcher, AFailingTaskDoesNotStopTheRestOfItsSnapshot) {
    testing_support::LogCapture log;
    auto failing = []() -> FrameTask {
        throw std::runtime_error("bad step");
        // Without this statement the lambda would not be a coroutine and would throw when called,
        // before anything is committed.
        co_return;
    };
    dispatcher->Commit(failing());
    dispatcher->Commit(Steps(trace, "ok", 0));
    EXPECT_EQ(Frame(), Trace{"ok-end"});
    EXPECT_TRUE(log.Contains("frame task failed: bad step"));
    dispatcher->Commit(Steps(trace, "later", 0));
    EXPECT_EQ(Frame(), Trace{"later-end"});
}

TEST_F(Dispatcher, DestroyDropsQueuedTasksAtTheEndOfTheFrame) {
    int live = 0;
    auto holds = [](int& l) -> FrameTask {
        testing_support::LifetimeCounter c(l);
        for (;;) co_yield NextFrame{};
    };
    dispatcher->Commit(holds(live));
    Frame();
    dispatcher->Commit(holds(live));
    // One, not two: the second task is still queued, so its body has not begun and holds no
    // counter yet.
    EXPECT_EQ(live, 1);
    // Called between frames, the removal takes effect at once. Destroying the suspended first
    // coroutine runs the destructor of its local, which brings the count back to 0.
    dispatcher->Destroy();
    EXPECT_EQ(engine.FindObject("VelderMainthreadDispatcher"), nullptr);
    EXPECT_EQ(live, 0);
}

TEST_F(Dispatcher, AHandleOutlivesTheDispatcherAndThenDropsWhatIsCommitted) {
    testing_support::LogCapture log;
    VelderFramework::DispatcherHandle handle = dispatcher->Handle();
    EXPECT_TRUE(handle.IsRunning());
    handle.Commit(Steps(trace, "a", 0));
    EXPECT_EQ(Frame(), Trace{"a-end"});

    int live = 0;
    auto holds = [](int& l) -> FrameTask {
        testing_support::LifetimeCounter c(l);
        co_return;
    };
    handle.Destroy();  // outside a frame: the object goes at once
    EXPECT_EQ(engine.FindObject("VelderMainthreadDispatcher"), nullptr);
    EXPECT_FALSE(handle.IsRunning());
    // This commit and the one from the worker thread are both dropped, which gives the two log
    // lines counted below.
    handle.Commit(holds(live));
    std::thread worker([&] { handle.Commit(Steps(trace, "late", 0)); });
    worker.join();
    handle.Destroy();  // a second stop does nothing
    Frame();
    EXPECT_EQ(trace, Trace{});
    EXPECT_EQ(live, 0);
    EXPECT_EQ(log.Count("VelderMainthreadDispatcher is shut down; a frame task was dropped."), 2u);
}

TEST_F(Dispatcher, ATaskThatStopsTheDispatcherLeavesTheRestOfItsSnapshotUnstarted) {
    auto stopper = [](VelderMainthreadDispatcher& d, Trace& t) -> FrameTask {
        t.push_back("stop");
        d.Destroy();
        // Committed after the stop, from inside the running task. Neither this task nor b from the
        // same snapshot may show up in the trace.
        d.Commit(Steps(t, "after", 0));
        co_return;
    };
    dispatcher->Commit(stopper(*dispatcher, trace));
    dispatcher->Commit(Steps(trace, "b", 0));
    EXPECT_EQ(Frame(), Trace{"stop"});
    EXPECT_EQ(engine.FindObject("VelderMainthreadDispatcher"), nullptr);
}

TEST_F(Dispatcher, CommitsFromWorkerThreadsDuringFramesAreNeitherLostNorRunTwice) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    // One slot per task, 4 * 500 = 2000; thread 2 with i = 7 uses slot 1007. A lost task leaves 0
    // in its slot and a repeated one leaves 2.
    std::vector<std::atomic<int>> runs(kThreads * kPerThread);
    auto counted = [](std::atomic<int>& r) -> FrameTask {
        r.fetch_add(1);
        co_return;
    };
    std::atomic<int> finishedThreads{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) dispatcher->Commit(counted(runs[t * kPerThread + i]));
            finishedThreads.fetch_add(1);
        });
    }
    while (finishedThreads.load() < kThreads) engine.RunFrame();
    for (auto& w : workers) w.join();
    // Picks up tasks committed after the last frame of the loop had taken its snapshot.
    engine.RunFrame();
    for (auto& r : runs) ASSERT_EQ(r.load(), 1);
}

struct NativeEvents : Dispatcher {
    Trace received;
    void SetUp() override {
        VelderMainthreadDispatcher::AddNativeObserver("URLScheme", [this](const std::string& d) { received.push_back("url " + d); });
        VelderMainthreadDispatcher::AddNativeObserver("", [this](const std::string& d) { received.push_back("empty " + d); });
    }
};

TEST_F(NativeEvents, SplitAtTheFirstColon) {
    struct Case {
        std::string param;
        Trace expected;
    };
    const Case cases[] = {
        {"URLScheme:mirlo://open?a=1:2", {"url mirlo://open?a=1:2"}},
        {"URLScheme:", {"url "}},
        {":data", {"empty data"}},
        {"URLScheme", {}},
        {"Unknown:x", {}},
        {"urlscheme:x", {}},  // keys are case-sensitive
    };
    for (const auto& c : cases) {
        received.clear();
        dispatcher->OnNativeEvent(c.param);
        EXPECT_EQ(received, c.expected) << c.param;
    }
}

TEST_F(NativeEvents, SecondRegistrationReplacesTheFirst) {
    VelderMainthreadDispatcher::AddNativeObserver("URLScheme", [this](const std::string& d) { received.push_back("new " + d); });
    dispatcher->OnNativeEvent("URLScheme:x");
    EXPECT_EQ(received, Trace{"new x"});
}

TEST_F(NativeEvents, DeliveredByTheEngineToTheDispatcherObject) {
    engine.PostNativeEvent("VelderMainthreadDispatcher", "URLScheme:from native");
    EXPECT_TRUE(received.empty());
    engine.RunFrame();
    EXPECT_EQ(received, Trace{"url from native"});
}

// One step later than the dispatcher: the first update only takes the task over, the second runs
// its first step. The trace is not cleared here, so entries add up.
TEST(EditorUpdator, AdvancesEveryTaskOnceAndStartsNewOnesNextUpdate) {
    VelderFramework::EditorUpdator updator;
    Trace trace;
    updator.Commit(Steps(trace, "a", 1));
    updator.EditorFrameTaskUpdate();
    EXPECT_EQ(trace, Trace{});
    updator.EditorFrameTaskUpdate();
    EXPECT_EQ(trace, Trace{"a0"});
    updator.EditorFrameTaskUpdate();
    EXPECT_EQ(trace, (Trace{"a0", "a-end"}));
    EXPECT_EQ(updator.RunningCount(), 0u);
}

}  // namespace
