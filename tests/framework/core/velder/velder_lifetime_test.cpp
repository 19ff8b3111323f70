// The framework object's end: Shutdown, Release and what may still be called
// once the dispatcher is gone.
#include <future>

#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"
#include "tests/framework/core/velder/velder_fixture.h"

namespace velder_testing {
namespace {

constexpr const char* kApiPath = "/tq_mirlo/api/status.php";
constexpr const char* kDropped = "VelderMainthreadDispatcher is shut down; a frame task was dropped.";

using Lifetime = VelderFixture;

// The tests rely on the body not running when the task is created: ran changes only once the
// dispatcher resumes it. The flag is held by reference and must outlive the task.
platform::FrameTask Mark(bool& ran) {
    ran = true;
    co_return;
}

// Runs `onEnd` when the task is destroyed, finished or not.
platform::FrameTask RunsOnEnd(std::function<void()> onEnd) {
    // Lives in the coroutine's frame, so destroying the suspended task runs this destructor. It
    // exists only after the task has been resumed once; a task destroyed before that would never
    // make the call.
    struct AtEnd {
        std::function<void()> call;
        ~AtEnd() { call(); }
    } atEnd{std::move(onEnd)};
    // Never finishes by itself, which leaves destruction by the dispatcher as the one way to end
    // it.
    for (;;) co_yield platform::NextFrame{};
}

TEST_F(Lifetime, AfterShutdownNothingIsCommittedAndEveryOperationRefusesOrWarns) {
    Velder& velder = StartLoggedOn();
    // Shutdown takes the dispatcher away but keeps the instance, so the reference above stays
    // valid until Release further down.
    Velder::Shutdown();
    EXPECT_EQ(engine.FindObject("VelderMainthreadDispatcher"), nullptr);
    EXPECT_FALSE(velder.IsRunning());
    Velder::Shutdown();  // twice: nothing more happens

    // Http_* fail at once: no dispatcher is left to deliver the failure later.
    std::vector<Failure> failures;
    Velder::Http_Get(Url(kApiPath), nullptr,
                     [&](const std::string& id, int code, const std::string& reason, VelderFramework::VelderStatus s) {
                         failures.push_back({id, code, reason, s});
                     });
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].code, 10401);
    EXPECT_EQ(failures[0].reason, "Velder is shut down.");

    bool ran = false;
    Velder::Mainthread_Commit(Mark(ran));
    EXPECT_TRUE(log.Contains("Velder is shut down. Mainthread_Commit needs a running framework."));
    EXPECT_FALSE(Velder::Auth_AttemptAuthenticationIfNeed());

    std::string logoutFailure;
    Velder::Auth_Logout(nullptr, [&](const std::string& reason) { logoutFailure = reason; });
    EXPECT_EQ(logoutFailure, "Velder is shut down.");

    std::string writeFailure;
    Velder::Persist_Update("app", "f", "x", nullptr, [&](const std::string& reason) { writeFailure = reason; });
    EXPECT_EQ(writeFailure, "Velder is shut down.");
    // Without callbacks this is the overload that returns its result directly, so it needs no
    // dispatcher to deliver an answer.
    EXPECT_TRUE(Velder::Persist_Update("app", "g", "synchronous forms still work"));

    // A maintenance or unauthorized answer handled now commits nothing.
    for (int code : {599, 401}) {
        // The handler is called directly because no request leaves after Shutdown. Each code tries
        // to commit one task, so the two codes give the two dropped-task messages counted below.
        // The refused Mainthread_Commit above logs a different text and is not part of that count.
        velder.HttpResponseHandling("id", std::nullopt, code, std::string(), "", nullptr,
                                    [](const std::string&, int, const std::string&, VelderFramework::VelderStatus) {});
    }
    EXPECT_EQ(log.Count(kDropped), 2u);
    engine.RunFrames(3);
    EXPECT_FALSE(ran);
    // Neither the refused Http_Get nor the 401 handled above sent anything.
    EXPECT_EQ(server.ReceivedCount(), 1u) << "only the boot";
    Velder::Release();
    EXPECT_EQ(Velder::velder, nullptr);
}

TEST_F(Lifetime, ShutdownDuringTheBootLeavesTheRefusalOfUnauthenticatedRequestsSafe) {
    // Holding the boot answer keeps the framework without a token, so the Http_Post below meets
    // both conditions at once: not authenticated and shut down.
    server.Respond("*", kBootPath, TestResponse::Held(TestResponse::Text(200, "token-1")));
    Start();
    // Shutdown has to come while the boot request is open, so wait until the server really holds
    // it.
    ASSERT_TRUE(RunUntil([&] { return server.HeldCount() == 1; }));
    Velder::Shutdown();
    std::vector<Failure> failures;
    Velder::Http_Post(Url(kApiPath), "body", nullptr,
                      [&](const std::string& id, int code, const std::string& reason, VelderFramework::VelderStatus s) {
                          failures.push_back({id, code, reason, s});
                      });
    // No frame has run since the call, so the failure was delivered inside Http_Post.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].reason, "Velder is shut down.");
    server.ReleaseHeld();
}

TEST_F(Lifetime, ATaskThatShutsDownStopsTheTasksCommittedAfterIt) {
    StartLoggedOn();
    bool ran = false;
    // The lambda is called on the spot and its closure is gone after this statement, while the
    // coroutine lives on. That is sound only because it captures nothing; pass values as
    // parameters, as Mark does.
    Velder::Mainthread_Commit([]() -> platform::FrameTask {
        Velder::Shutdown();
        co_return;
    }());
    // Committed while the framework still runs, so it is accepted. It must then be dropped when
    // the task before it shuts down.
    Velder::Mainthread_Commit(Mark(ran));
    engine.RunFrames(2);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(Velder::velder->IsRunning());
}

TEST_F(Lifetime, ReleaseWaitsForQueuedFileJobsAndDropsTheirCompletions) {
    Velder& velder = StartLoggedOn();
    // Both workers wait until the dispatcher's tasks are destroyed, that is
    // until Release has begun: the write below is then still queued.
    std::promise<void> released;
    // Shared, because both jobs wait on the same gate and each keeps its own copy.
    const std::shared_future<void> gate = released.get_future().share();
    // One job per worker. If the pool grew, this count would have to grow with it, or a free
    // worker could run the write before Release begins.
    for (int i = 0; i < 2; ++i) workers.Post([gate] { gate.wait(); });
    Velder::Mainthread_Commit(RunsOnEnd([&released] { released.set_value(); }));
    // Starts the task so that its AtEnd object exists. Without this frame its destruction would
    // not open the gate, and the workers would wait forever.
    Frame();

    // Raised by success and failure callbacks alike, so zero at the end means that neither kind
    // was called.
    int callbacks = 0;
    velder.Files().Update("app", "late", VelderFramework::FilePersistence::Bytes{'w'}, [&] { ++callbacks; },
                          [&](const std::string&) { ++callbacks; });
    std::string loaded;
    // Written by the synchronous form, which does not depend on the blocked workers. The load
    // queued next therefore has a file to read, and an empty result points to the dropped
    // completion.
    Velder::Persist_Update("app", "old", "kept");
    Velder::Persist_LoadText("app", "old", [&](const std::string& text) { loaded = text; },
                             [&](const std::string&) { ++callbacks; });
    // The order inside matters: destroying the tasks opens the gate, the workers then get through
    // the queued jobs, and only after that does Release return.
    Velder::Release();
    // The write ran before Release returned; its completion went nowhere.
    EXPECT_TRUE(std::filesystem::exists(DataDir() / "app" / "late"));
    workers.WaitIdle();
    engine.RunFrames(2);
    EXPECT_EQ(callbacks, 0);
    EXPECT_TRUE(loaded.empty());
    // One for the completion of the update and one for that of the load.
    EXPECT_EQ(log.Count(kDropped), 2u);
}

TEST_F(Lifetime, ReleaseInsideAFrameTaskACallbackOrAnotherThreadIsRefused) {
    StartLoggedOn();
    const std::string refusedInside =
        "Velder.Release() refused inside a frame task or callback; call Velder.Shutdown() there and "
        "Velder.Release() after the frame.";
    Velder::Mainthread_Commit([]() -> platform::FrameTask {
        Velder::Release();
        co_return;
    }());
    Frame();
    EXPECT_TRUE(log.Contains(refusedInside));
    // An ASSERT, because the steps below still use the instance.
    ASSERT_NE(Velder::velder, nullptr);

    // The same message is expected again, so the first one must be gone for the next check to
    // prove anything.
    log.Clear();
    Velder::Auth_SetOnAuthenticated([] { Velder::Release(); });  // called at once: logged on
    EXPECT_TRUE(log.Contains(refusedInside));
    ASSERT_NE(Velder::velder, nullptr);

    std::thread other([] { Velder::Release(); });
    // Joined before the log and the instance are looked at, so the other thread's call is over by
    // then.
    other.join();
    EXPECT_TRUE(log.Contains("Velder.Release() refused: not on the main thread."));
    ASSERT_NE(Velder::velder, nullptr);
    // A refused Release changes nothing: the framework is not even shut down.
    EXPECT_TRUE(Velder::velder->IsRunning());

    // The same call succeeds here, on the main thread and outside any task or callback.
    Velder::Release();
    EXPECT_EQ(Velder::velder, nullptr);
}

}  // namespace
}  // namespace velder_testing
