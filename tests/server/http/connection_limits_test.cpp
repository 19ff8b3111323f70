// The demo server against clients that send slowly, stay idle or hold many
// connections; time on the server's manual clock, waits bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/support/connection_flood.h"
#include "tests/server/support/server_test.h"
#include "tests/server/support/slow_clients.h"
#include "tests/support/log_capture.h"

namespace {

using server_testing::ConnectionFlood;
using server_testing::RawConnection;
using server_testing::ServerTest;
using server_testing::SlowClients;

// Long enough for any answer on a loaded machine; only a fault waits it out.
constexpr int kWaitMs = 10'000;
// Stops before the blank line that ends a head, so a request sent with this alone stays
// unfinished. Tests add "\r\n" to complete it.
constexpr const char* kPageHead = "GET /tq_mirlo/native_app/na_login.php HTTP/1.1\r\nHost: 127.0.0.1\r\n";
// Unfinished like kPageHead: a test appends Content-Length, the blank line and as much of the body
// as it wants. Being a std::string, it can be joined with +.
const std::string kBootHead = "POST /tq_mirlo/native_app/na_auth_boot.php HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: bWxv\r\n";

// Each test drives the server by the same order of steps: send something, wait until the server's
// own counts show it, move clock_, then look at what the client sees. Tests that need other limits
// start the server again with changed settings.
class ConnectionLimitsTest : public ServerTest {
protected:
    // The settings go in between the base SetUp and StartServer, so the server starts with them.
    // The clock steps of the tests are chosen around these two limits: 9 seconds keeps within the
    // request deadline and 11 passes it, 4 keeps within the idle time and 6 passes it.
    void SetUp() override {
        ServerTest::SetUp();
        settings_.connections.requestDeadlineSeconds = 10;
        settings_.connections.keepAliveIdleSeconds = 5;
        StartServer();
    }

    // Uses EXPECT because a fatal ASSERT can't be used in a function that returns a value. After a
    // failure the caller still gets the connection object.
    std::unique_ptr<RawConnection> Connect() {
        auto connection = std::make_unique<RawConnection>(Server().Port());
        EXPECT_TRUE(connection->Connected());
        return connection;
    }

    // Waits (bounded) until the server has seen what the test did: its
    // clock may only move after that.
    void WaitFor(game_server::web::ConnectionCounts expected) {
        // Measured on the real steady clock, since the manual one stands still while a test waits
        // here.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < until) {
            if (Server().Connections() == expected) return;
            std::this_thread::yield();
        }
        // A non-fatal failure: the test is marked as failed but runs on from here with the counts
        // it has.
        ADD_FAILURE() << "the server never had " << expected.idle << " idle, " << expected.receiving << " receiving and "
                      << expected.answering << " answering connections";
    }
    void WaitFor(std::size_t idle, std::size_t receiving) { WaitFor({.idle = idle, .receiving = receiving}); }

    // True when the server closes the connection without sending anything.
    static bool ClosedByServer(RawConnection& connection) {
        // Both conditions matter: a server that sends an error answer and then closes gives false,
        // because something was received.
        bool closed = false;
        const std::string received = connection.ReceiveUntilClosed(kWaitMs, closed);
        return closed && received.empty();
    }

    // Reads one answer, so the same connection can be used for another request afterwards. The
    // space at the end of the default status makes the whole code match, not just its first
    // digits.
    static bool Answered(RawConnection& connection, const char* status = "HTTP/1.1 200 ") {
        return connection.ReceiveAnswer(kWaitMs).starts_with(status);
    }
};

// The deadline counts from the start of the request, not from the last bytes: a header line sent
// at 9 seconds does not extend it, and at 11 seconds the connection is closed.
TEST_F(ConnectionLimitsTest, AHeadStillIncompleteAtTheDeadlineIsCutOff) {
    const testing_support::LogCapture log;
    auto slow = Connect();
    ASSERT_TRUE(slow->Send(kPageHead));
    // The server must have the request on its books before the clock moves; otherwise its deadline
    // could be counted from the later time and the steps below would not reach it.
    WaitFor(0, 1);
    clock_.AdvanceSeconds(9);
    ASSERT_TRUE(slow->Send("X-Late: 1\r\n"));
    clock_.AdvanceSeconds(2);
    EXPECT_TRUE(ClosedByServer(*slow));
    EXPECT_TRUE(log.Contains("server: a request was not in by its deadline; connection closed"));
}

TEST_F(ConnectionLimitsTest, AHeadFinishedWithinTheDeadlineIsAnswered) {
    auto slow = Connect();
    ASSERT_TRUE(slow->Send(kPageHead));
    WaitFor(0, 1);
    clock_.AdvanceSeconds(9);
    // The blank line alone completes the head, one second before the limit of 10.
    ASSERT_TRUE(slow->Send("\r\n"));
    EXPECT_TRUE(Answered(*slow));
}

TEST_F(ConnectionLimitsTest, TheDeadlineCoversTheBodyToo) {
    auto slow = Connect();
    // The body has 15 of the 100 announced bytes, so the request still counts as receiving
    // although its head is complete.
    ASSERT_TRUE(slow->Send(kBootHead + "Content-Length: 100\r\n\r\nonly part of it"));
    WaitFor(0, 1);
    clock_.AdvanceSeconds(11);
    EXPECT_TRUE(ClosedByServer(*slow));
}

TEST_F(ConnectionLimitsTest, AClientThatDoesNotReadItsAnswerIsCutOffAtTheDeadline) {
    // Larger than what the loopback's socket buffers hold, so the answer stalls.
    const auto bundles = scratch_ / "bundles";
    std::filesystem::create_directories(bundles);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the server starts and is asked for it. Its size is 32 * 1,048,576 = 33,554,432
    // bytes.
    std::ofstream(bundles / "big.bin", std::ios::binary) << std::string(32 << 20, 'b');
    StartServer([&](game_server::ServerSettings& s) { s.bundleDirectory = bundles; });
    auto reader = Connect();
    ASSERT_TRUE(reader->Send("GET /bundles/big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // The request is in completely and the answer is stuck, because the test has not read any of
    // it.
    WaitFor({.answering = 1});
    clock_.AdvanceSeconds(11);
    // The connection has to be gone before the test reads. Reading earlier would empty the socket
    // buffers and let the answer go on.
    WaitFor({});
    bool closed = false;
    const std::string received = reader->ReceiveUntilClosed(kWaitMs, closed);
    EXPECT_TRUE(closed);
    // What was already in the buffers still arrives, so the test asks for less than the whole file
    // and not for nothing.
    EXPECT_LT(received.size(), std::size_t{32 << 20});
}

// The second request starts the idle time afresh: it comes after 4 idle seconds, and the close
// follows only when 6 more have passed since its answer.
TEST_F(ConnectionLimitsTest, AnIdleKeepAliveConnectionIsClosedAfterItsTime) {
    auto connection = Connect();
    ASSERT_TRUE(connection->Send(std::string(kPageHead) + "\r\n"));
    ASSERT_TRUE(Answered(*connection));
    WaitFor(1, 0);
    clock_.AdvanceSeconds(4);
    ASSERT_TRUE(connection->Send(std::string(kPageHead) + "\r\n"));
    ASSERT_TRUE(Answered(*connection));  // the next request, on the same connection
    WaitFor(1, 0);
    clock_.AdvanceSeconds(6);
    EXPECT_TRUE(ClosedByServer(*connection));
}

// The clock moves 3 seconds in all, less than the idle time of 5, so the first connection can only
// be closed because of the number.
TEST_F(ConnectionLimitsTest, IdleConnectionsBeyondTheirNumberCloseLongestIdleFirst) {
    StartServer([](game_server::ServerSettings& s) { s.connections.maxIdleKeepAlive = 2; });
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < 3; ++i) {
        connections.push_back(Connect());
        ASSERT_TRUE(connections.back()->Send(std::string(kPageHead) + "\r\n"));
        ASSERT_TRUE(Answered(*connections.back()));
        // Expects 1, 2 and again 2 idle connections: the third one pushes the first out as it
        // becomes idle.
        WaitFor(i < 2 ? i + 1 : 2, 0);
        // Gives each connection a different start of its idle time, so that it is clear which has
        // been idle longest.
        clock_.AdvanceSeconds(1);
    }
    EXPECT_TRUE(ClosedByServer(*connections[0]));
    for (int i = 1; i < 3; ++i) {
        ASSERT_TRUE(connections[i]->Send(std::string(kPageHead) + "\r\n"));
        EXPECT_TRUE(Answered(*connections[i])) << i;
    }
}

TEST_F(ConnectionLimitsTest, AFullServerGivesAnIdleConnectionsPlaceToANewOne) {
    StartServer([](game_server::ServerSettings& s) { s.connections.maxConnections = 2; });
    auto idle = Connect();
    // A connection that has not sent anything yet counts as idle.
    WaitFor(1, 0);
    clock_.AdvanceSeconds(1);
    auto receiving = Connect();
    ASSERT_TRUE(receiving->Send(kPageHead));
    WaitFor(1, 1);
    auto newcomer = Connect();
    // Both places were taken, one idle and one receiving; this connection gets the idle one's, and
    // the unfinished request is left alone.
    ASSERT_TRUE(newcomer->Send(std::string(kPageHead) + "\r\n"));
    EXPECT_TRUE(Answered(*newcomer));
    EXPECT_TRUE(ClosedByServer(*idle));
    // With every place taken by a request under way, a new connection is turned away.
    ASSERT_TRUE(newcomer->Send(kPageHead));
    // The newcomer has begun a second request on its kept connection, so neither of the two places
    // is idle any more.
    WaitFor(0, 2);
    const testing_support::LogCapture log;
    auto turnedAway = Connect();
    EXPECT_TRUE(ClosedByServer(*turnedAway));
    EXPECT_TRUE(log.Contains("server: connection turned away: 2 connections are open"));
    // Turning a connection away must not harm those already held: the request begun earlier can
    // still be finished.
    ASSERT_TRUE(receiving->Send("\r\n"));
    EXPECT_TRUE(Answered(*receiving));
}

TEST_F(ConnectionLimitsTest, ABootIsAnsweredWhileTwoHundredSlowClientsAreConnected) {
    // The slow clients come from an address each, so a limit per address does not decide the
    // outcome.
    const SlowClients slow(Server().Port(), 200, 100, SlowClients::Sources::OneAddressEach);
    // Checked first, because the boots below would prove little if only a few of the clients had
    // got in.
    ASSERT_EQ(slow.ConnectedCount(), 200u);
    EXPECT_FALSE(Boot().empty());
    EXPECT_FALSE(Boot().empty());
    EXPECT_EQ(slow.OpenCount(), 200u);  // served beside them, not by closing them
}

// One address floods the server from 127.0.0.2 with connections that each
// send one byte and come back as soon as the server closes them; boots from
// 127.0.0.1 are answered all the while. The caps are the defaults scaled down.
class FloodTest : public ConnectionLimitsTest {
protected:
    // The base SetUp has already started a server with its own settings, so StartServer has to run
    // again once the caps are set.
    void SetUp() override {
        ConnectionLimitsTest::SetUp();
        settings_.connections.maxConnections = 100;
        settings_.connections.maxConnectionsPerAddress = 20;
        settings_.connections.reservedConnections = 10;
        StartServer();
    }

    // Waits (bounded) until the server holds `count` requests under way.
    bool WaitForReceiving(std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < until) {
            // Only the receiving count is compared, and exactly; idle or answering connections,
            // such as those of the boots, don't disturb the wait. The result is returned so that a
            // test can stop on it with ASSERT.
            if (Server().Connections().receiving == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    int AnsweredBoots(int count) {
        int answered = 0;
        for (int i = 0; i < count; ++i) {
            const auto result = GamePost("native_app/na_auth_boot.php", "boot", {{"Authorization", "bWxv"}});
            // Reads as (result && status == 200) ? 1 : 0, so a call without a result counts as not
            // answered and its status is not touched.
            answered += result && result->status == 200 ? 1 : 0;
        }
        return answered;
    }
};

TEST_F(FloodTest, OneAddressHoldsItsShareAndBootsFromAnotherAreAnswered) {
    const testing_support::LogCapture log;
    // The flood wants far more than the 20 connections one address may hold, so the count settles
    // at 20 and the rest are turned away.
    const ConnectionFlood flood(Server().Port(), "127.0.0.2", 300, 20);
    ASSERT_TRUE(WaitForReceiving(20));
    EXPECT_EQ(AnsweredBoots(10), 10);
    EXPECT_TRUE(log.Contains("server: connection turned away: 20 connections are open from 127.0.0.2"));
    // Its requests run out at the deadline and come back: the same share again.
    clock_.AdvanceSeconds(11);
    const std::string cutOff = "server: a request was not in by its deadline; connection closed";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // Waits for the 20 log lines before looking at the counts. Right after the clock moves, the
    // old requests may still be counted, and a count of 20 would then say nothing about new ones.
    while (log.Count(cutOff) < 20 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(log.Count(cutOff), 20u);
    ASSERT_TRUE(WaitForReceiving(20));
    EXPECT_EQ(AnsweredBoots(10), 10);
}

TEST_F(FloodTest, NewConnectionsBeyondTheRateOfAnAddressAreTurnedAway) {
    StartServer([](game_server::ServerSettings& s) { s.connections.newConnectionsPerAddressPerSecond = 5; });
    const testing_support::LogCapture log;
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < 5; ++i) connections.push_back(std::make_unique<RawConnection>(Server().Port(), "127.0.0.3"));
    // All five must have been accepted before the sixth connects; together they use up the
    // address's 5 for this second, as the clock does not move.
    WaitFor(5, 0);
    RawConnection sixth(Server().Port(), "127.0.0.3");
    EXPECT_TRUE(ClosedByServer(sixth));
    EXPECT_TRUE(log.Contains("server: connection turned away: more than 5 new connections a second from 127.0.0.3"));
    // Another address has its own; the first has one more after a fifth of a second.
    RawConnection other(Server().Port(), "127.0.0.4");
    ASSERT_TRUE(other.Send(std::string(kPageHead) + "\r\n"));
    EXPECT_TRUE(Answered(other));
    // At 5 a second, 0.2 seconds allow 5 * 0.2 = 1 more connection.
    clock_.AdvanceSeconds(0.2);
    RawConnection later(Server().Port(), "127.0.0.3");
    ASSERT_TRUE(later.Send(std::string(kPageHead) + "\r\n"));
    EXPECT_TRUE(Answered(later));
}

TEST_F(FloodTest, TurnedAwayConnectionsAreLoggedAtMostOnceASecond) {
    // Takes the whole share of the address, so each further connection from it is refused.
    const ConnectionFlood held(Server().Port(), "127.0.0.5", 20, 0);
    ASSERT_TRUE(WaitForReceiving(20));
    // Starts after the share is full, so the count of lines covers the refusals below.
    const testing_support::LogCapture log;
    const std::string line = "server: connection turned away: 20 connections are open from 127.0.0.5";
    for (int i = 0; i < 3; ++i) {
        RawConnection refused(Server().Port(), "127.0.0.5");
        EXPECT_TRUE(ClosedByServer(refused)) << i;
    }
    // Three refusals within the same second give one line; the other two are only counted.
    EXPECT_EQ(log.Count(line), 1u);
    clock_.AdvanceSeconds(1);
    RawConnection refused(Server().Port(), "127.0.0.5");
    EXPECT_TRUE(ClosedByServer(refused));
    // The fourth refusal is a second later and is logged again, with the 2 that were held back.
    // The text shows that the first refusal is not counted twice.
    EXPECT_TRUE(log.Contains(line + " (and 2 more since the last such line)"));
}

TEST_F(FloodTest, AtTheCapTheBusiestAddressGivesWayToANewClient) {
    // Five addresses at their limit fill the cap with requests under way
    // (with no places kept back, so the fifth does not have to share).
    settings_.connections.reservedConnections = 0;
    StartServer();
    std::vector<std::unique_ptr<ConnectionFlood>> floods;
    for (int a = 2; a <= 6; ++a) {
        floods.push_back(std::make_unique<ConnectionFlood>(Server().Port(), "127.0.0." + std::to_string(a), 20, 0));
        // Expects 20 for the first address (a = 2) and 100 for the last (a = 6). Each address is
        // at its limit before the next begins.
        ASSERT_TRUE(WaitForReceiving(20 * static_cast<std::size_t>(a - 1)));
        clock_.AdvanceSeconds(1);
    }
    const testing_support::LogCapture log;
    EXPECT_EQ(AnsweredBoots(3), 3);
    EXPECT_TRUE(log.Contains(
        "server: an unfinished request from 127.0.0.2 (20 connections) was closed to make room for a new connection"));
    // Room is made by closing a connection, not by going over the cap.
    EXPECT_LE(Server().Connections().Total(), 100u);
}

TEST_F(ConnectionLimitsTest, StopReturnsWhileClientsHoldIdleAndUnfinishedConnections) {
    auto idle = Connect();
    ASSERT_TRUE(idle->Send(std::string(kPageHead) + "\r\n"));
    ASSERT_TRUE(Answered(*idle));
    auto unfinished = Connect();
    ASSERT_TRUE(unfinished->Send(kPageHead));
    WaitFor(1, 1);
    // No clock moves: only closing them lets Stop return.
    auto stopped = std::async(std::launch::async, [this] { Server().Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    // The answer to the first request was read above, so nothing but the close is left to receive.
    EXPECT_TRUE(ClosedByServer(*idle));
    EXPECT_TRUE(ClosedByServer(*unfinished));
}

TEST_F(ConnectionLimitsTest, RequestsTheParserRefusesAreAnsweredAndClosed) {
    struct Case {
        std::string request;
        const char* status;
    };
    // The 413 case sends no body at all: the announced length of 2,000,000 is enough for the
    // refusal. The last case has a single header value of 70,000 bytes.
    const Case cases[] = {
        {"NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /tq_mirlo/index.php HTTP/1.1\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400 "},
        {"GET * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 "},
        {"POST /backend/v1/login HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n", "HTTP/1.1 413 "},
        {"GET /tq_mirlo/index.php HTTP/1.1\r\nX-Big: " + std::string(70'000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
    };
    for (const Case& c : cases) {
        auto connection = Connect();
        ASSERT_TRUE(connection->Send(c.request));
        bool closed = false;
        // Reading up to the close gives the answer and the fact of closing in one step.
        const std::string answer = connection->ReceiveUntilClosed(kWaitMs, closed);
        // The texts are cut because one of the requests is over 70,000 characters long.
        EXPECT_TRUE(answer.starts_with(c.status)) << c.request.substr(0, 60) << " -> " << answer.substr(0, 40);
        EXPECT_TRUE(closed) << c.request.substr(0, 60);
    }
}

TEST_F(ConnectionLimitsTest, AClientThatWaitsForContinueGetsItAndThenItsAnswer) {
    auto connection = Connect();
    ASSERT_TRUE(connection->Send(kBootHead + "Expect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
    // The interim answer is read as an answer of its own, and the body goes out only after it, as
    // a client using Expect would do.
    ASSERT_TRUE(Answered(*connection, "HTTP/1.1 100 Continue\r\n"));
    // Exactly the 4 bytes announced, which completes the request.
    ASSERT_TRUE(connection->Send("boot"));
    EXPECT_TRUE(Answered(*connection));
}

TEST_F(ConnectionLimitsTest, AHeadRequestGetsTheHeadOfTheGetAnswer) {
    auto connection = Connect();
    // Asks for the connection to be closed, so the read below ends by itself and would also catch
    // a body sent after the head.
    ASSERT_TRUE(connection->Send("HEAD /tq_mirlo/native_app/na_login.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Connection: close\r\n\r\n"));
    bool closed = false;
    const std::string answer = connection->ReceiveUntilClosed(kWaitMs, closed);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    // The length is still given although no body comes with it.
    EXPECT_NE(answer.find("Content-Length: "), std::string::npos);
    EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << "no body follows";
}

}  // namespace
