/*
 * Runs a real engine frame by frame on a manual clock and compares one shared list of strings with
 * the expected order of lifecycle calls. Recorder components and the Ticker coroutine append to
 * that list, so a single vector shows how starts, updates, task resumes, native events and
 * destruction interleave. Nothing happens between calls to RunFrame unless a test makes it happen,
 * which keeps the expected lists exact. Further tests cover lookup by name, scene changes and
 * events posted from a second thread while frames run.
 */
#include "platform/engine/engine.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/manual_clock.h"

namespace {

using Trace = std::vector<std::string>;

class Recorder final : public platform::Component {
public:
    Recorder(platform::SceneObject& owner, Trace& trace) : Component(owner), trace_(&trace) {}
    // Reads the owner's name during destruction, so the scene object must still be intact while
    // its components are being torn down.
    ~Recorder() override { trace_->push_back(Owner().Name() + ".destroyed"); }
    void Start() override { trace_->push_back(Owner().Name() + ".start"); }
    void Update() override { trace_->push_back(Owner().Name() + ".update"); }
    void OnNativeEvent(std::string_view param) override { trace_->push_back(Owner().Name() + ".event " + std::string(param)); }

private:
    Trace* trace_;
};

// Endless coroutine whose number counts how often it has been resumed. The trace is held by
// reference inside the coroutine frame, so it must outlive the task.
platform::FrameTask Ticker(Trace& trace) {
    for (int i = 0;; ++i) {
        trace.push_back("task" + std::to_string(i));
        co_yield platform::NextFrame{};
    }
}

struct EngineTest : ::testing::Test {
    Trace trace;  // outlives the engine: components record their destruction
    platform::ManualClock clock;
    platform::Engine engine{clock};
};

TEST_F(EngineTest, StartOnceThenUpdateThenTasks) {
    auto& object = engine.CreateObject("a");
    auto& recorder = object.AddComponent<Recorder>(trace);
    recorder.StartFrameTask(Ticker(trace));
    engine.RunFrame();
    engine.RunFrame();
    // The task runs to its first yield before the component has started. Frame one then adds
    // a.start, a.update and task1, and frame two adds a.update and task2: tasks resume after the
    // updates, and Start does not repeat.
    EXPECT_EQ(trace, (Trace{"task0", "a.start", "a.update", "task1", "a.update", "task2"}));
}

TEST_F(EngineTest, FindOrCreateFindsTheSameObject) {
    auto& first = engine.FindOrCreateObject("VelderMainthreadDispatcher");
    auto& second = engine.FindOrCreateObject("VelderMainthreadDispatcher");
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(engine.FindObject("missing"), nullptr);
}

TEST_F(EngineTest, DestroyHappensAtTheEndOfTheFrame) {
    auto& a = engine.CreateObject("a");
    a.AddComponent<Recorder>(trace);
    class Killer final : public platform::Component {
    public:
        Killer(platform::SceneObject& owner, platform::SceneObject& victim) : Component(owner), victim_(&victim) {}
        // Asks for the destruction in the middle of the update pass, the moment at which removing
        // the victim at once would disturb the engine's walk over its objects.
        void Update() override { Owner().GetEngine().Destroy(*victim_); }

    private:
        platform::SceneObject* victim_;
    };
    engine.CreateObject("killer").AddComponent<Killer>(a);
    engine.RunFrame();
    // The destruction is recorded while the engine is still alive, so it came from RunFrame and
    // not from the fixture's teardown.
    EXPECT_EQ(trace, (Trace{"a.start", "a.update", "a.destroyed"}));
    EXPECT_EQ(engine.FindObject("a"), nullptr);
}

TEST_F(EngineTest, SceneChangeKeepsOnlyObjectsMarkedToSurvive) {
    engine.RegisterScene("Main", [&](platform::Engine& e) { e.CreateObject("main-screen").AddComponent<Recorder>(trace); });
    auto& kept = engine.CreateObject("kept");
    engine.KeepAcrossScenes(kept);
    engine.CreateObject("top").AddComponent<Recorder>(trace);
    EXPECT_TRUE(engine.LoadScene("Main"));
    EXPECT_EQ(engine.ActiveScene(), "Main");
    EXPECT_NE(engine.FindObject("kept"), nullptr);
    EXPECT_EQ(engine.FindObject("top"), nullptr);
    EXPECT_NE(engine.FindObject("main-screen"), nullptr);
    EXPECT_FALSE(engine.LoadScene("Nowhere"));
}

TEST_F(EngineTest, NativeEventsPostedFromAnyThreadArriveAtTheNextFrame) {
    engine.CreateObject("target").AddComponent<Recorder>(trace);
    engine.PostNativeEvent("target", "URLScheme:x");
    engine.PostNativeEvent("nobody", "dropped");
    EXPECT_EQ(trace, Trace{});
    engine.RunFrame();
    // Events are handed over before Start in the same frame, so a component can receive one before
    // it has started. The event for the unknown name leaves no entry and does not hold up the
    // others.
    EXPECT_EQ(trace, (Trace{"target.event URLScheme:x", "target.start", "target.update"}));
}

// Frames running while another thread posts: each event arrives once, in
// the order posted, with no frame skipping one (run under TSan too).
TEST_F(EngineTest, NativeEventsPostedDuringFramesArriveOnceAndInOrder) {
    struct Collector final : platform::Component {
        Collector(platform::SceneObject& owner, std::vector<std::string>& got) : Component(owner), got_(&got) {}
        void OnNativeEvent(std::string_view param) override { got_->emplace_back(param); }
        std::vector<std::string>* got_;
    };
    std::vector<std::string> got;
    engine.CreateObject("target").AddComponent<Collector>(got);
    constexpr int kEvents = 2000;
    // The second thread does nothing but post. The received list is filled inside RunFrame on the
    // test's own thread, so it needs no lock.
    std::thread poster([this] {
        for (int i = 0; i < kEvents; ++i) engine.PostNativeEvent("target", std::to_string(i));
    });
    // The frame limit turns a lost event into a failed size check instead of an endless loop.
    for (int frame = 0; frame < 1'000'000 && got.size() < kEvents; ++frame) engine.RunFrame();
    poster.join();
    // One more frame after the join would bring out an event delivered twice or left in the queue.
    engine.RunFrame();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kEvents));
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], std::to_string(i));
}

}  // namespace
