// The link simulator the slow-link tests run on: what it promises about delay,
// bandwidth, loss and cuts, measured through the platform's HTTP client
// against the loopback test server. Real time, bounded: the link is a real
// network of a given shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http_client.h"
#include "tests/support/link_simulator.h"
#include "tests/support/test_http_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::LinkProfile;
using testing_support::LinkSimulator;
using testing_support::TestHttpServer;
using testing_support::TestResponse;

class LinkSimulatorTest : public testing::Test {
protected:
    // One GET through `link`; its request and the time it took.
    std::pair<std::shared_ptr<platform::HttpRequest>, Clock::duration> Get(LinkSimulator& link, const std::string& path) {
        auto request = std::make_shared<platform::HttpRequest>(platform::HttpMethod::Get, link.Url(path));
        request->SetTimeout(20s);
        const auto start = Clock::now();
        client.Send(request);
        while (!request->IsDone() && Clock::now() - start < 30s) std::this_thread::sleep_for(1ms);
        return {request, Clock::now() - start};
    }

    TestHttpServer server;
    platform::HttpClient client;
};

TEST_F(LinkSimulatorTest, ARoundTripCostsTwiceTheDelayAndTheAnswerArrivesWhole) {
    server.Respond("GET", "/small", TestResponse::Text(200, "hello over the link"));
    LinkSimulator link(server.Port(), LinkProfile{.delay = 60ms});
    const auto [request, took] = Get(link, "/small");
    ASSERT_TRUE(request->IsDone());
    EXPECT_FALSE(request->IsNetworkError()) << request->ErrorText();
    EXPECT_EQ(std::string(request->Body().begin(), request->Body().end()), "hello over the link");
    // Connecting costs a round trip, the request another.
    EXPECT_GE(took, 2 * 2 * 60ms);
    EXPECT_LT(took, 2s);
    EXPECT_GT(link.BytesToServer(), 0u);
    EXPECT_GT(link.BytesToClient(), 19u);
}

TEST_F(LinkSimulatorTest, ABodyTakesItsSizeOverTheBandwidth) {
    server.Respond("GET", "/big", TestResponse::Text(200, std::string(400 * 1024, 'x')));
    LinkSimulator link(server.Port(), LinkProfile{.bytesPerSecond = 2 * 1024 * 1024});
    const auto [request, took] = Get(link, "/big");
    ASSERT_FALSE(request->IsNetworkError()) << request->ErrorText();
    EXPECT_EQ(request->Body().size(), 400u * 1024);
    EXPECT_GE(took, 190ms) << "400 KiB at 2 MiB/s";
    EXPECT_LT(took, 3s);
}

// The link's rate is the whole link's: connections pushing at once share it.
class SharedLinkTest : public LinkSimulatorTest {
protected:
    static constexpr std::uint64_t kRate = 2'000'000 / 8;  // 2 Mbit/s

    static Clock::duration AtTheRate(std::size_t bytes) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(bytes) / kRate));
    }

    std::shared_ptr<platform::HttpRequest> Start(LinkSimulator& link, const std::string& path) {
        auto request = std::make_shared<platform::HttpRequest>(platform::HttpMethod::Get, link.Url(path));
        request->SetTimeout(30s);
        client.Send(request);
        return request;
    }

    // Waits for every request, noting when each was done (from `start`).
    std::vector<Clock::duration> FinishTimes(const std::vector<std::shared_ptr<platform::HttpRequest>>& requests,
                                             Clock::time_point start) {
        std::vector<Clock::duration> finished(requests.size(), Clock::duration::max());
        std::size_t left = requests.size();
        while (left > 0 && Clock::now() - start < 30s) {
            for (std::size_t i = 0; i < requests.size(); ++i) {
                if (finished[i] == Clock::duration::max() && requests[i]->IsDone()) {
                    finished[i] = Clock::now() - start;
                    --left;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return finished;
    }
};

TEST_F(SharedLinkTest, ConnectionsPushingAtOnceShareTheRateAndAllProgress) {
    constexpr std::size_t kBody = 40 * 1024;
    for (const std::size_t connections : {2u, 8u}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        for (std::size_t i = 0; i < connections; ++i)
            server.Respond("GET", "/shared/" + std::to_string(i), TestResponse::Text(200, std::string(kBody, char('a' + i))));
        LinkSimulator link(server.Port(), LinkProfile{.bytesPerSecond = kRate});
        std::vector<std::shared_ptr<platform::HttpRequest>> requests;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < connections; ++i) requests.push_back(Start(link, "/shared/" + std::to_string(i)));
        const auto finished = FinishTimes(requests, start);
        for (std::size_t i = 0; i < connections; ++i) {
            ASSERT_TRUE(requests[i]->IsDone());
            ASSERT_FALSE(requests[i]->IsNetworkError()) << requests[i]->ErrorText();
            EXPECT_EQ(std::string(requests[i]->Body().begin(), requests[i]->Body().end()),
                      std::string(kBody, char('a' + i)));
        }
        EXPECT_EQ(link.ConnectionsAccepted(), connections) << "each transfer on its own connection";
        const auto total = AtTheRate(connections * kBody);
        const auto last = *std::max_element(finished.begin(), finished.end());
        const auto first = *std::min_element(finished.begin(), finished.end());
        // Together they take the time of all their bytes at the link's rate
        // (headers and scheduling add a little), not that of one body.
        EXPECT_GE(last, total * 9 / 10);
        EXPECT_LT(last, total * 2 + 1s);
        // Fairly: each took its turns all along, so none was done long before the others.
        EXPECT_GE(first, last * 6 / 10) << "first done after " << std::chrono::duration<double>(first).count()
                                        << " s, last after " << std::chrono::duration<double>(last).count() << " s";
    }
}

TEST_F(SharedLinkTest, ABusyConnectionDoesNotKeepALaterOneOffTheLink) {
    constexpr std::size_t kBig = 400 * 1024;
    constexpr std::size_t kSmall = 16 * 1024;
    server.Respond("GET", "/big", TestResponse::Text(200, std::string(kBig, 'b')));
    server.Respond("GET", "/small", TestResponse::Text(200, std::string(kSmall, 's')));
    LinkSimulator link(server.Port(), LinkProfile{.bytesPerSecond = kRate});
    const auto start = Clock::now();
    auto big = Start(link, "/big");
    // The big body fills the link (and the link's buffer) before the small one asks.
    while (link.BytesDeliveredToClient() < 32 * 1024 && Clock::now() - start < 10s) std::this_thread::sleep_for(1ms);
    ASSERT_GE(link.BytesDeliveredToClient(), 32u * 1024);
    ASSERT_GT(link.BytesToClient(), kBig / 2) << "the server has handed the link most of the big body";
    const auto asked = Clock::now();
    auto small = Start(link, "/small");
    const auto finished = FinishTimes({big, small}, asked);
    ASSERT_TRUE(small->IsDone());
    ASSERT_FALSE(small->IsNetworkError()) << small->ErrorText();
    ASSERT_FALSE(big->IsNetworkError()) << big->ErrorText();
    EXPECT_EQ(small->Body().size(), kSmall);
    EXPECT_EQ(big->Body().size(), kBig);
    // Sharing the link half and half, the small body takes about twice its
    // own time; behind the big one it would have waited for all of that.
    EXPECT_LT(finished[1], AtTheRate(2 * kSmall) * 3 + 200ms);
    EXPECT_LT(finished[1], finished[0] / 2) << "the small one was done well before the big one";
    // And the big one lost to it no more than the small one's bytes.
    EXPECT_LT(Clock::now() - start, AtTheRate(kBig + kSmall) * 3 / 2 + 1s);
    EXPECT_GE(asked - start + finished[0], AtTheRate(kBig + kSmall) * 9 / 10);
}

TEST_F(LinkSimulatorTest, LostSegmentsArriveLateAndInOrder) {
    std::string body;
    for (int i = 0; i < 20000; ++i) body += std::to_string(i % 10);
    server.Respond("GET", "/lossy", TestResponse::Text(200, body));
    LinkSimulator lossless(server.Port(), LinkProfile{});
    LinkSimulator lossy(server.Port(), LinkProfile{.loss = 0.2, .retransmission = 100ms, .seed = 7});
    const auto [clean, cleanTook] = Get(lossless, "/lossy");
    const auto [late, lateTook] = Get(lossy, "/lossy");
    ASSERT_FALSE(late->IsNetworkError()) << late->ErrorText();
    EXPECT_EQ(std::string(late->Body().begin(), late->Body().end()), body) << "every byte, in order";
    EXPECT_LT(cleanTook, 100ms);
    EXPECT_GE(lateTook, 100ms) << "at least one segment was lost and sent again";
}

TEST_F(LinkSimulatorTest, ACutClosesTheOpenConnectionsAndADownLinkRefusesNewOnes) {
    TestResponse stalled = TestResponse::Text(200, std::string(1000, 's'));
    stalled.fault = TestResponse::Fault::Stall;
    server.Respond("GET", "/stalled", stalled);
    server.Respond("GET", "/small", TestResponse::Text(200, "ok"));
    LinkSimulator link(server.Port(), LinkProfile{});
    auto request = std::make_shared<platform::HttpRequest>(platform::HttpMethod::Get, link.Url("/stalled"));
    client.Send(request);
    const auto start = Clock::now();
    // The answer's head and first bytes are on their way; then the cable is cut.
    while (link.BytesToClient() == 0 && Clock::now() - start < 5s) std::this_thread::sleep_for(1ms);
    ASSERT_GT(link.BytesToClient(), 0u);
    link.Cut();
    while (!request->IsDone() && Clock::now() - start < 5s) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(request->IsDone()) << "the cut ended the transfer";
    EXPECT_TRUE(request->IsNetworkError());

    link.SetDown(true);
    const auto [refused, took] = Get(link, "/small");
    EXPECT_TRUE(refused->IsNetworkError());
    EXPECT_LT(took, 5s);
    link.SetDown(false);
    const auto [back, tookBack] = Get(link, "/small");
    EXPECT_FALSE(back->IsNetworkError()) << back->ErrorText();
}

TEST_F(LinkSimulatorTest, AStalledLinkKeepsItsConnectionsOpenPassesNothingAndCatchesUpAfterwards) {
    const std::string body(300 * 1024, 'm');
    server.Respond("GET", "/body", TestResponse::Text(200, body));
    LinkSimulator link(server.Port(), LinkProfile{.delay = 10ms, .bytesPerSecond = 1024 * 1024});

    // Silent from the start: the transfer is held open and given up by its own stall limit.
    link.SetStalled(true);
    auto held = std::make_shared<platform::HttpRequest>(platform::HttpMethod::Get, link.Url("/body"));
    held->SetTimeout(20s);
    held->SetStallLimit(300ms);
    const auto start = Clock::now();
    client.Send(held);
    while (!held->IsDone() && Clock::now() - start < 10s) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(held->IsDone());
    EXPECT_TRUE(held->IsNetworkError());
    EXPECT_EQ(held->ErrorText(), "stalled: no data for 0.3 s");
    EXPECT_EQ(link.BytesDeliveredToClient(), 0u) << "not a byte came through";
    EXPECT_EQ(link.ConnectionsAccepted(), 1u) << "the connection was taken, not refused";

    // Silent half way through a body: the bytes already through stay, the rest waits.
    link.SetStalled(false);
    auto halfway = std::make_shared<platform::HttpRequest>(platform::HttpMethod::Get, link.Url("/body"));
    halfway->SetTimeout(20s);
    client.Send(halfway);
    const auto second = Clock::now();
    while (link.BytesDeliveredToClient() < 64 * 1024 && Clock::now() - second < 10s) std::this_thread::sleep_for(1ms);
    link.SetStalled(true);
    const auto through = link.BytesDeliveredToClient();
    ASSERT_GE(through, 64u * 1024);
    ASSERT_LT(through, body.size()) << "stalled before the end";
    const auto quiet = Clock::now();
    while (Clock::now() - quiet < 300ms) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(halfway->IsDone()) << "the connection stays open while silent";
    EXPECT_LT(link.BytesDeliveredToClient(), through + 2 * 1448) << "at most the segment being written";
    link.SetStalled(false);
    while (!halfway->IsDone() && Clock::now() - second < 10s) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(halfway->IsDone());
    EXPECT_FALSE(halfway->IsNetworkError()) << halfway->ErrorText();
    EXPECT_EQ(halfway->Body().size(), body.size()) << "the whole body once the link speaks again";
}

}  // namespace
