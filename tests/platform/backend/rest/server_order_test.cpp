/*
 * Checks that operations queue: calls made back to back complete in call order, in frames after
 * the call, and each sees the session its predecessors left. Completions append to a shared trace
 * that RunUntil watches, so the trace shows order as well as results. The second test makes its
 * next call from inside a completion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/platform/backend/rest/server_backend_fixture.h"

namespace rest_backend_testing {
namespace {

TEST_F(RestBackendServerTest, OperationsCompleteInCallOrderEachOnTheSessionTheOnesBeforeLeft) {
    std::vector<std::string> trace;
    std::vector<std::uint64_t> frames;
    auto record = [&](std::string name) {
        // The name is copied because record's parameter is gone by the time the completion runs;
        // trace and frames are locals of the test and outlive it.
        return [&, name](std::optional<platform::BackendError> error) {
            trace.push_back(name + ": " + (error ? error->message : "ok"));
            frames.push_back(Driver().Engine().FrameCount());
        };
    };
    // The results depend on the order. The deletion needs the log-in before it, the second log-in
    // fails because the account is gone, the sign-up succeeds for the same reason, and the log-out
    // finds no session and still reports success.
    Client().LogIn(kDemoMail, "wrong", record("bad log-in"));
    Client().LogIn(kDemoMail, kDemoPassword, record("log-in"));
    Client().DeleteCurrentUser(record("deletion"));
    Client().LogIn(kDemoMail, kDemoPassword, record("log-in again"));
    Client().RequestAuthenticationMail(kDemoMail, record("sign-up"));
    Client().LogOut(record("log-out"));
    EXPECT_TRUE(trace.empty()) << "never inside the call";
    EXPECT_EQ(Client().PendingCount(), 6u);

    ASSERT_TRUE(Driver().RunUntil([&] { return trace.size() == 6; }));
    EXPECT_EQ(trace, (std::vector<std::string>{"bad log-in: invalid mail address or password", "log-in: ok",
                                               "deletion: ok", "log-in again: invalid mail address or password",
                                               "sign-up: ok", "log-out: ok"}));
    EXPECT_GE(frames.front(), 1u) << "not in the frame of the call";
    // Neighbours may share a frame, so the frame numbers need only not decrease.
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
    EXPECT_EQ(Client().PendingCount(), 0u);
    EXPECT_EQ(StoredUser(kDemoMail), std::nullopt);
}

TEST_F(RestBackendServerTest, AnOperationCalledFromACompletionCompletesInALaterFrame) {
    std::vector<std::string> trace;
    Outcome loggedOut;
    Client().LogIn(kDemoMail, kDemoPassword, [&](std::optional<platform::BackendError> error) {
        trace.push_back(std::string("logged in") + (error ? " error" : ""));
        const auto frame = Driver().Engine().FrameCount();
        // The frame is captured by value because the outer completion has returned before this one
        // runs.
        Client().LogOut([&, frame](std::optional<platform::BackendError> logOutError) {
            trace.push_back(std::string("logged out") + (logOutError ? " error" : ""));
            EXPECT_GT(Driver().Engine().FrameCount(), frame);
        });
    });
    ASSERT_TRUE(Driver().RunUntil([&] { return trace.size() == 2; }));
    EXPECT_EQ(trace, (std::vector<std::string>{"logged in", "logged out"}));
    EXPECT_EQ(SessionCount(), 0);
}

}  // namespace
}  // namespace rest_backend_testing
