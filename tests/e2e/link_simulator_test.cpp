// The link simulator the slow-link tests run on: what it promises about delay,
// bandwidth, loss and cuts, measured through the platform's HTTP client
// against the loopback test server. Real time, bounded: the link is a real
// network of a given shape.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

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
