// A handler that takes too long (a stalled database, say) on the server's
// manual clock: the connection answers 503 in its place, and what the handler
// returns later goes nowhere.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/clock/manual_clock.h"
#include "server/http/web_server.h"
#include "tests/server/support/slow_clients.h"
#include "tests/support/log_capture.h"

namespace {

using game_server::web::Request;
using game_server::web::Response;
using server_testing::RawConnection;

// Real time, for waiting on other threads; the server's deadlines run on clock_ and are not
// affected by it.
constexpr int kWaitMs = 10'000;
constexpr const char* kSlowRequest = "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr const char* kFastRequest = "GET /fast HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// The clock moves 6 seconds at most in these tests, so only the handling deadline of 5 can run
// out; the other two are far off at 60.
game_server::ConnectionLimits Limits() {
    game_server::ConnectionLimits limits;
    limits.handlingDeadlineSeconds = 5;
    limits.requestDeadlineSeconds = 60;
    limits.keepAliveIdleSeconds = 60;
    return limits;
}

// The server listens on its own thread while the test plays the client. A slow handler is held by
// release_ until the test sets released_, so the test decides whether the deadline or the answer
// comes first.
class HandlingDeadlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.Get("/slow", [this](const Request&, Response& response) {
            // Bounded: a test that fails must still end.
            release_.wait_for(std::chrono::milliseconds(kWaitMs));
            response.set_content("late", "text/plain");
        });
        server_.Get("/fast", [](const Request&, Response& response) { response.set_content("fast", "text/plain"); });
        // The system picks a free port. Binding before the thread starts means port_ is known
        // before a test connects.
        const int port = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        port_ = static_cast<std::uint16_t>(port);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    void TearDown() override {
        // Lets handlers that still wait finish before the server is stopped and its thread joined.
        // Setting a promise twice throws, so a test that has already released the handlers must
        // leave a fresh promise here.
        released_.set_value();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // Waits (bounded) until `count` handlers run: the clock may move only then.
    void WaitForHandlers(std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < until) {
            // The count shows that the handler has been entered, so its deadline is already
            // running when the test moves the clock.
            if (server_.connection_counts().handling == count) return;
            std::this_thread::yield();
        }
        ADD_FAILURE() << "the server never had " << count << " handlers running";
    }

    // The server is built with this clock, so it is declared first and destroyed last.
    platform::ManualClock clock_;
    // Before the server, so its handlers are done before these go.
    std::promise<void> released_;
    // A promise gives out its future only once; sharing it lets several handler calls wait for the
    // same release.
    std::shared_future<void> release_ = released_.get_future().share();
    game_server::web::Server server_{clock_, Limits()};
    std::thread thread_;
    std::uint16_t port_ = 0;
};

TEST_F(HandlingDeadlineTest, AHandlerPastItsDeadlineIsAnswered503AndItsLateAnswerIsDropped) {
    const testing_support::LogCapture log;
    RawConnection connection(port_);
    ASSERT_TRUE(connection.Send(kSlowRequest));
    WaitForHandlers(1);
    // Just past the limit of 5, with the handler still waiting.
    clock_.AdvanceSeconds(5.1);
    const std::string answer = connection.ReceiveAnswer(kWaitMs);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
    EXPECT_NE(answer.find("Retry-After: 5\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(log.Contains("server: a handler did not finish by its deadline; answered 503"));

    // The handler ends now; its answer must not follow the 503.
    released_.set_value();
    // A fresh promise for TearDown to set. release_ stays tied to the old one, which is already
    // set, so later slow handlers would not wait.
    released_ = std::promise<void>();
    bool closed = false;
    const std::string rest = connection.ReceiveUntilClosed(kWaitMs, closed);
    EXPECT_TRUE(closed);
    // The 503 was read above, so any byte here would be the handler's late answer.
    EXPECT_EQ(rest, "");

    // The server goes on answering.
    RawConnection next(port_);
    ASSERT_TRUE(next.Send(kFastRequest));
    EXPECT_TRUE(next.ReceiveAnswer(kWaitMs).starts_with("HTTP/1.1 200 "));
}

TEST_F(HandlingDeadlineTest, AHandlerDoneWithinItsDeadlineAnswersItselfOnAKeptConnection) {
    RawConnection connection(port_);
    ASSERT_TRUE(connection.Send(kSlowRequest));
    WaitForHandlers(1);
    // Just within the limit of 5, so the handler's own answer has to go out.
    clock_.AdvanceSeconds(4.9);
    released_.set_value();
    released_ = std::promise<void>();
    const std::string answer = connection.ReceiveAnswer(kWaitMs);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    EXPECT_TRUE(answer.ends_with("late")) << answer;
    // The same connection takes the next request.
    ASSERT_TRUE(connection.Send(kFastRequest));
    EXPECT_TRUE(connection.ReceiveAnswer(kWaitMs).ends_with("fast"));
}

TEST_F(HandlingDeadlineTest, AHeadRequestPastItsDeadlineGetsTheHeadOfA503Only) {
    RawConnection connection(port_);
    // The handler registered with Get serves HEAD as well, which is why the wait below sees it
    // running.
    ASSERT_TRUE(connection.Send("HEAD /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    WaitForHandlers(1);
    clock_.AdvanceSeconds(6);
    bool closed = false;
    const std::string answer = connection.ReceiveUntilClosed(kWaitMs, closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
    // Ending in the blank line shows that no body follows, as is required of an answer to HEAD.
    EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << answer;
}

}  // namespace
