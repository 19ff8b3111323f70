// How requests and aborts reach the client's network thread: from several
// threads at once, while it sleeps and while it is busy, and right as it
// falls asleep. The thread wakes only for a hand-over that finds it asleep,
// so a lost wake-up shows as a wait of its idle poll (a second).
#include "platform/http/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_http_server.h"

namespace {

using platform::HttpBytes;
using platform::HttpClient;
using platform::HttpMethod;
using platform::HttpRequest;
using testing_support::ReceivedRequest;
using testing_support::TestHttpServer;
using testing_support::TestResponse;
using Clock = std::chrono::steady_clock;

// Well below the network thread's idle poll, well above any loopback answer.
constexpr std::chrono::milliseconds kLostWakeUp{900};

bool WaitDone(const HttpRequest& request, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (!request.IsDone()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

std::string Text(const HttpBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A request that counts its done notices.
struct Watched {
    std::shared_ptr<HttpRequest> request;
    std::shared_ptr<std::atomic<int>> notices = std::make_shared<std::atomic<int>>(0);

    explicit Watched(const std::string& url) : request(std::make_shared<HttpRequest>(HttpMethod::Get, url)) {
        request->SetDoneNotice([notices = notices] { notices->fetch_add(1); });
    }
};

// An answer that keeps the network thread turning: a byte every millisecond
// for far longer than any test waits.
TestResponse Dripping() {
    TestResponse response = TestResponse::Faulty(TestResponse::Fault::Drip);
    response.body = std::string(60'000, 'd');
    response.dripInterval = std::chrono::milliseconds(1);
    return response;
}

// The state the network thread is in when the hand-over comes.
enum class LoopState { Asleep, Busy };

const char* Name(LoopState state) { return state == LoopState::Asleep ? "asleep" : "busy"; }

class HandOverTest : public testing::Test {
protected:
    HandOverTest() {
        server.On("GET", "/echo", [](const ReceivedRequest& r) { return TestResponse::Text(200, "n=" + r.query); });
        server.Respond("GET", "/held", TestResponse::Held());
        server.Respond("GET", "/drip", Dripping());
    }

    std::shared_ptr<HttpRequest> Send(const std::string& path) {
        auto request = std::make_shared<HttpRequest>(HttpMethod::Get, server.Url(path));
        client.Send(request);
        return request;
    }

    // Puts the network thread into `state` with `held` transfers waiting on
    // the server; the busy one also streams a few drips beside them.
    std::vector<std::shared_ptr<HttpRequest>> Enter(LoopState state, std::size_t held) {
        const std::size_t receivedBefore = server.ReceivedCount();
        std::vector<std::shared_ptr<HttpRequest>> requests;
        for (std::size_t i = 0; i < held; ++i) requests.push_back(Send("/held"));
        if (state == LoopState::Busy) {
            for (int i = 0; i < 8; ++i) requests.push_back(Send("/drip"));
        }
        EXPECT_TRUE(server.WaitForHeld(held));
        if (state == LoopState::Asleep) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // nothing moves: it falls asleep
        } else {
            EXPECT_TRUE(server.WaitForReceived(receivedBefore + held + 8));
        }
        return requests;
    }

    TestHttpServer server;
    HttpClient client;
};

TEST_F(HandOverTest, RequestsFromSeveralThreadsEachGetTheirOwnAnswerOnce) {
    constexpr int kThreads = 6;
    constexpr int kPerThread = 40;
    std::vector<std::vector<Watched>> sent(kThreads);
    {
        std::vector<std::jthread> senders;
        for (int t = 0; t < kThreads; ++t) {
            senders.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    Watched watched(server.Url("/echo?" + std::to_string(t * kPerThread + i)));
                    client.Send(watched.request);
                    // Every fifth is aborted at once: the abort races its own hand-over.
                    if (i % 5 == 4) watched.request->Abort();
                    sent[t].push_back(std::move(watched));
                }
            });
        }
    }
    int answered = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            const Watched& watched = sent[t][i];
            ASSERT_TRUE(WaitDone(*watched.request)) << t << "/" << i;
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (watched.notices->load() == 0 && Clock::now() < deadline) std::this_thread::yield();
            EXPECT_EQ(watched.notices->load(), 1) << t << "/" << i;
            if (watched.request->IsNetworkError()) {
                EXPECT_EQ(i % 5, 4) << "only the aborted ones fail";
                EXPECT_EQ(watched.request->ErrorText(), "aborted");
                continue;
            }
            ++answered;
            EXPECT_EQ(watched.request->StatusCode(), 200);
            EXPECT_EQ(Text(watched.request->Body()), "n=" + std::to_string(t * kPerThread + i));
        }
    }
    EXPECT_GE(answered, kThreads * kPerThread * 4 / 5);
    EXPECT_EQ(client.CompletedCount(), static_cast<std::uint64_t>(kThreads * kPerThread));
}

// What another thread hands over while the network thread is between its
// last look at the queue and its sleep.
enum class HandOver { Request, Abort };

// A request's done notice runs on the network thread after it took the queue
// and before it goes to sleep: holding it there until the hand-over is in
// puts the hand-over in that window every time. A hand-over lost there waits
// out the idle poll.
TEST_F(HandOverTest, AHandOverJustAsTheLoopFallsAsleepIsNotLost) {
    for (const HandOver kind : {HandOver::Request, HandOver::Abort}) {
        SCOPED_TRACE(kind == HandOver::Request ? "request" : "abort");
        for (int round = 0; round < 3; ++round) {
            auto held = kind == HandOver::Abort ? Send("/held") : nullptr;
            if (held) {
                ASSERT_TRUE(server.WaitForHeld(1));
            }
            std::atomic<bool> notified{false};
            std::atomic<bool> handedOver{false};
            auto first = std::make_shared<HttpRequest>(HttpMethod::Get, server.Url("/echo?first"));
            first->SetDoneNotice([&] {
                notified.store(true);
                const auto limit = Clock::now() + std::chrono::seconds(5);
                while (!handedOver.load() && Clock::now() < limit) std::this_thread::yield();
            });
            client.Send(first);
            const auto waitLimit = Clock::now() + std::chrono::seconds(10);
            while (!notified.load() && Clock::now() < waitLimit) std::this_thread::yield();
            ASSERT_TRUE(notified.load());

            const auto handedAt = Clock::now();
            std::shared_ptr<HttpRequest> next;
            if (kind == HandOver::Request) {
                next = Send("/echo?next");
            } else {
                held->Abort();
                next = held;
            }
            handedOver.store(true);
            ASSERT_TRUE(WaitDone(*next));
            EXPECT_LT(Clock::now() - handedAt, kLostWakeUp) << "round " << round;
            if (kind == HandOver::Request) {
                EXPECT_EQ(Text(next->Body()), "n=next");
            } else {
                EXPECT_EQ(next->ErrorText(), "aborted");
            }
        }
    }
}

// The same window met by chance, as a caller that sends the moment it sees
// the last answer meets it; a varying pause moves the send across it.
TEST_F(HandOverTest, RequestsSentRightAfterTheLastAnswerAreNeverLate) {
    constexpr int kRounds = 400;
    int slow = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto pauseEnd = Clock::now() + std::chrono::microseconds(round % 40);
        while (Clock::now() < pauseEnd) {
        }
        const auto sent = Clock::now();
        auto request = Send("/echo?" + std::to_string(round));
        ASSERT_TRUE(WaitDone(*request)) << round;
        ASSERT_EQ(request->StatusCode(), 200) << round;
        if (Clock::now() - sent >= kLostWakeUp) ++slow;
    }
    EXPECT_EQ(slow, 0) << "rounds that waited out the idle poll";
}

TEST_F(HandOverTest, AnAbortReachesTheLoopAsleepAndBusy) {
    for (const LoopState state : {LoopState::Asleep, LoopState::Busy}) {
        SCOPED_TRACE(Name(state));
        const std::size_t abandonedBefore = server.AbandonedCount();
        auto requests = Enter(state, 2);
        const auto aborted = Clock::now();
        requests[0]->Abort();
        ASSERT_TRUE(WaitDone(*requests[0]));
        EXPECT_LT(Clock::now() - aborted, kLostWakeUp);
        EXPECT_EQ(requests[0]->ErrorText(), "aborted");
        EXPECT_TRUE(server.WaitForAbandoned(abandonedBefore + 1));
        // Only that one: the rest are still running.
        for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_FALSE(requests[i]->IsDone()) << i;
        // A new request handed over now is carried beside them.
        auto echo = Send("/echo?beside");
        ASSERT_TRUE(WaitDone(*echo));
        EXPECT_EQ(Text(echo->Body()), "n=beside");
        for (const auto& request : requests) request->Abort();
        for (const auto& request : requests) ASSERT_TRUE(WaitDone(*request));
    }
}

TEST(HandOverShutdownTest, ShutdownFinishesEverythingOnceAsleepAndBusy) {
    for (const LoopState state : {LoopState::Asleep, LoopState::Busy}) {
        SCOPED_TRACE(Name(state));
        TestHttpServer server;
        server.Respond("GET", "/held", TestResponse::Held());
        server.Respond("GET", "/drip", Dripping());
        std::vector<Watched> requests;
        std::optional<Clock::time_point> shutDown;
        {
            HttpClient client;
            for (int i = 0; i < 4; ++i) requests.emplace_back(server.Url("/held"));
            if (state == LoopState::Busy) {
                for (int i = 0; i < 8; ++i) requests.emplace_back(server.Url("/drip"));
            }
            for (const Watched& watched : requests) client.Send(watched.request);
            ASSERT_TRUE(server.WaitForHeld(4));
            if (state == LoopState::Asleep) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } else {
                ASSERT_TRUE(server.WaitForReceived(requests.size()));
            }
            shutDown = Clock::now();
        }
        EXPECT_LT(Clock::now() - *shutDown, kLostWakeUp);
        for (const Watched& watched : requests) {
            ASSERT_TRUE(watched.request->IsDone());
            EXPECT_EQ(watched.request->ErrorText(), "aborted: the HTTP client shut down");
            EXPECT_EQ(watched.notices->load(), 1);
        }
    }
}

// With nothing running the thread sleeps in its longest poll; a shutdown
// then must still be quick.
TEST(HandOverShutdownTest, AnIdleClientShutsDownAtOnce) {
    std::optional<Clock::time_point> shutDown;
    {
        HttpClient client;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        shutDown = Clock::now();
    }
    EXPECT_LT(Clock::now() - *shutDown, kLostWakeUp);
}

}  // namespace

// A done notice may send the next request: a chain of them runs through
// without a wake-up being lost (each link well under the idle poll), and
// one sent from a notice while the client shuts down ends as unsent.
TEST_F(HandOverTest, ADoneNoticeMaySendTheNextRequest) {
    constexpr int kLinks = 50;
    struct Chain {
        HttpClient* client = nullptr;
        std::string base;
        std::atomic<int> finished{0};
        std::vector<std::shared_ptr<HttpRequest>> requests;
        void SendLink(int i) {
            auto request = requests[static_cast<std::size_t>(i)];
            request->SetDoneNotice([this, i] {
                finished.fetch_add(1);
                if (i + 1 < kLinks) SendLink(i + 1);
            });
            client->Send(request);
        }
    };
    Chain chain;
    chain.client = &client;
    for (int i = 0; i < kLinks; ++i)
        chain.requests.push_back(std::make_shared<HttpRequest>(HttpMethod::Get, server.Url("/echo?" + std::to_string(i))));
    const auto start = Clock::now();
    chain.SendLink(0);
    ASSERT_TRUE(WaitDone(*chain.requests.back()));
    EXPECT_LT(Clock::now() - start, kLostWakeUp);
    for (int i = 0; i < kLinks; ++i) {
        EXPECT_EQ(chain.requests[static_cast<std::size_t>(i)]->StatusCode(), 200) << i;
        EXPECT_EQ(Text(chain.requests[static_cast<std::size_t>(i)]->Body()), "n=" + std::to_string(i)) << i;
    }

    auto followUp = std::make_shared<HttpRequest>(HttpMethod::Get, server.Url("/echo?late"));
    auto closing = std::make_unique<HttpClient>();
    auto held = std::make_shared<HttpRequest>(HttpMethod::Get, server.Url("/held"));
    // The notice comes from the client's shutdown, in its destructor.
    held->SetDoneNotice([client = closing.get(), followUp] { client->Send(followUp); });
    closing->Send(held);
    ASSERT_TRUE(server.WaitForHeld(1));
    closing.reset();
    ASSERT_TRUE(held->IsDone());
    ASSERT_TRUE(followUp->IsDone());
    EXPECT_TRUE(followUp->IsNetworkError());
    EXPECT_EQ(followUp->ErrorText(), "aborted: the HTTP client shut down");
}
