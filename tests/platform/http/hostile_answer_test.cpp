// Answers of a host that does not play fair: error bodies without end,
// transfers that stop in the middle, bodies whose end cannot be told from a cut.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/http/http_client.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

namespace {

using platform::HttpClient;
using platform::HttpMethod;
using platform::HttpRequest;
using testing_support::ScratchDir;
using testing_support::TestHttpServer;
using testing_support::TestResponse;
using namespace std::chrono_literals;

// Waits in real time, bounded, for a transfer on the loopback server.
bool WaitDone(const HttpRequest& request, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polling only reads the request's state; running out of time returns false, so the caller's
    // ASSERT_TRUE fails instead of the test hanging.
    while (!request.IsDone()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class HostileAnswerTest : public testing::Test {
protected:
    std::shared_ptr<HttpRequest> Get(const std::string& path, const std::function<void(HttpRequest&)>& setUp = {}) {
        auto request = std::make_shared<HttpRequest>(HttpMethod::Get, server.Url(path));
        // Limits and the download file are set before the request is handed to the client, so they
        // hold from the first byte. The callback runs inside this call, which is why the tests may
        // capture locals by reference.
        if (setUp) setUp(*request);
        client.Send(request);
        return request;
    }

    // The client is declared after the server and so destroyed first, while the server it talks to
    // still exists.
    TestHttpServer server;
    HttpClient client;
};

// --- error bodies ---

struct ErrorBodyCase {
    const char* name;
    int status;
    std::size_t bodyBytes;
    std::size_t maxErrorBody;  // kDefault: the facility's default
    std::size_t maxResponse;   // 0: none
    bool intoFile;
    // The body size expected in memory, also when a download file was asked for.
    std::size_t kept;
    bool truncated;
};
// A value no case uses as a real limit. Zero could not serve here, because zero is itself a
// setting: it switches the error limit off.
constexpr std::size_t kDefault = static_cast<std::size_t>(-1);
constexpr std::size_t kKiB = 1024;

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const ErrorBodyCase& c, std::ostream* os) { *os << c.name; }

class ErrorBodyLimitTest : public HostileAnswerTest, public testing::WithParamInterface<ErrorBodyCase> {};

TEST_P(ErrorBodyLimitTest, AnErrorBodyKeepsItsFirstBytesAndTheAnswerItsStatus) {
    const ErrorBodyCase& c = GetParam();
    ScratchDir dir;
    TestResponse answer = TestResponse::Text(c.status, "");
    answer.fault = TestResponse::Fault::Huge;  // streamed, never held by the server
    answer.hugeBytes = c.bodyBytes;
    server.Respond("GET", "/answer", answer);
    auto request = Get("/answer", [&](HttpRequest& r) {
        // For kDefault the setter is not called at all, so the built-in limit is what gets tested;
        // a zero is passed on.
        if (c.maxErrorBody != kDefault) r.SetMaxErrorBodyBytes(c.maxErrorBody);
        if (c.maxResponse != 0) r.SetMaxResponseBytes(c.maxResponse);
        if (c.intoFile) r.SetDownloadFile(dir / "bundle.bin");
    });
    ASSERT_TRUE(WaitDone(*request, 20s));
    // Cutting an error body is not a failure of the transfer: the server did answer, and its
    // status must survive.
    EXPECT_FALSE(request->IsNetworkError()) << request->ErrorText();
    EXPECT_EQ(request->StatusCode(), c.status);
    // The smallest limit in force decides: a 5000-byte error body under the 64 KiB default and an
    // overall limit of 100 keeps 100 bytes.
    EXPECT_EQ(request->Body().size(), c.kept);
    EXPECT_EQ(request->ErrorBodyTruncated(), c.truncated);
    if (c.truncated) {
        // The client stopped reading before the end, so it cannot claim to have seen it.
        EXPECT_FALSE(request->BodyEndVerified());
    }
    // Counts every entry in the directory, so a leftover partial file under another name would
    // fail this too.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 0) << "an error body is no download";
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorBodyLimitTest,
    testing::Values(
        ErrorBodyCase{"ShortReasonWhole", 404, 2, kDefault, 0, false, 2, false},
        ErrorBodyCase{"ExactlyTheDefault", 503, 64 * kKiB, kDefault, 0, false, 64 * kKiB, false},
        ErrorBodyCase{"OneByteOverTheDefault", 503, 64 * kKiB + 1, kDefault, 0, false, 64 * kKiB, true},
        // A gigabyte of maintenance page: the transfer ends after the first 64 KiB.
        ErrorBodyCase{"AGigabyteOf599", 599, std::size_t{1} << 30, kDefault, 0, false, 64 * kKiB, true},
        ErrorBodyCase{"ForADownloadTheErrorBodyStaysSmallToo", 503, 8u << 20, kDefault, 0, true, 64 * kKiB, true},
        ErrorBodyCase{"TheSmallerOverallLimitHolds", 500, 5000, kDefault, 100, false, 100, true},
        ErrorBodyCase{"AnOwnLimit", 401, 5000, 10, 0, false, 10, true},
        ErrorBodyCase{"NoErrorLimit", 500, 1u << 20, 0, 0, false, 1u << 20, false},
        // Successes are not error bodies: only their own limit holds.
        ErrorBodyCase{"ASuccessIsNotCut", 200, 1u << 20, kDefault, 0, false, 1u << 20, false}),
    [](const testing::TestParamInfo<ErrorBodyCase>& p) { return std::string(p.param.name); });

// --- stalls ---

TEST_F(HostileAnswerTest, ATransferThroughWhichNothingCameForTheStallLimitFailsAsANetworkError) {
    TestResponse stall = TestResponse::Text(200, std::string(1000, 'b'));
    stall.fault = TestResponse::Fault::Stall;  // 10 bytes of the body, then nothing
    server.Respond("GET", "/stall", stall);
    struct Case {
        const char* name;
        // Absent and zero differ: absent leaves the client's limit in force, while zero would
        // switch stall detection off for this request.
        std::optional<std::chrono::milliseconds> own;  // the request's; absent: the client's
        std::chrono::milliseconds client;
        std::chrono::milliseconds timeout;  // the request's overall time-out; 0: none
        std::string text;
    };
    const Case cases[] = {
        {"OwnLimit", 300ms, 30s, 0ms, "stalled: no data for 0.3 s"},
        {"TheClientsLimit", std::nullopt, 250ms, 0ms, "stalled: no data for 0.25 s"},
        {"BeforeALongTimeOut", 300ms, 30s, 60s, "stalled: no data for 0.3 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's client is shared by the rounds and keeps its setting, so each case sets it
        // anew. In the first case the request's 300 ms must win over the client's 30 s.
        client.SetStallLimit(c.client);
        const auto started = std::chrono::steady_clock::now();
        auto request = Get("/stall", [&](HttpRequest& r) {
            if (c.own) r.SetStallLimit(*c.own);
            r.SetTimeout(c.timeout);
        });
        ASSERT_TRUE(WaitDone(*request));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(request->IsNetworkError());
        EXPECT_EQ(request->ErrorText(), c.text);
        EXPECT_EQ(request->StatusCode(), 0) << "a 2xx cut short is no answer";
        // The limit that applies is the lower bound: 300 ms where the request has its own, 250 ms
        // where only the client's holds.
        EXPECT_GE(took, c.own.value_or(c.client));
        // Five seconds lies far below the 30 s client limit and the 60 s time-out, so passing
        // shows that the short limit ended the transfer.
        EXPECT_LT(took, 5s);
    }
    // One abandoned connection for each of the three cases.
    EXPECT_TRUE(server.WaitForAbandoned(3)) << "the client hung up every time";
}

TEST_F(HostileAnswerTest, AServerThatNeverAnswersStallsAndAnErrorStatusStays) {
    client.SetStallLimit(200ms);
    server.Respond("GET", "/never", TestResponse::Faulty(TestResponse::Fault::NeverAnswer));
    TestResponse errorStall = TestResponse::Text(503, std::string(500, 'e'));
    errorStall.fault = TestResponse::Fault::Stall;
    server.Respond("GET", "/error-stall", errorStall);
    // Both are sent before either is waited for, so the two stalls run side by side under the
    // client's 200 ms limit.
    auto never = Get("/never");
    auto error = Get("/error-stall");
    ASSERT_TRUE(WaitDone(*never));
    ASSERT_TRUE(WaitDone(*error));
    EXPECT_TRUE(never->IsNetworkError());
    EXPECT_EQ(never->ErrorText(), "stalled: no data for 0.2 s");
    // No status line ever arrived, so there is none to report, unlike the 503 below, which came
    // before its body stalled.
    EXPECT_EQ(never->StatusCode(), 0);
    EXPECT_TRUE(error->IsNetworkError());
    EXPECT_EQ(error->StatusCode(), 503) << "an error status came: it stays";
}

TEST_F(HostileAnswerTest, BytesThatKeepComingAreNoStallAndZeroMeansNoStallLimit) {
    TestResponse drip = TestResponse::Faulty(TestResponse::Fault::Drip);
    drip.dripInterval = 5ms;  // the whole answer takes far longer than the stall limit
    server.Respond("GET", "/drip", drip);
    // With 5 ms between drips, about 30 fall within each 150 ms, so the limit never sees a silent
    // stretch.
    auto dripping = Get("/drip", [](HttpRequest& r) { r.SetStallLimit(150ms); });
    ASSERT_TRUE(WaitDone(*dripping));
    EXPECT_FALSE(dripping->IsNetworkError()) << dripping->ErrorText();
    EXPECT_EQ(dripping->StatusCode(), 200);

    TestResponse stall = TestResponse::Text(200, std::string(100, 'b'));
    stall.fault = TestResponse::Fault::Stall;
    server.Respond("GET", "/stall", stall);
    // The client's limit is set short on purpose: if the request's zero were taken as "not set",
    // this 100 ms would end it with a "stalled" text.
    client.SetStallLimit(100ms);
    auto unlimited = Get("/stall", [](HttpRequest& r) {
        r.SetStallLimit(0ms);
        // Without a stall limit only this time-out can end the request, as the server sends
        // nothing more.
        r.SetTimeout(600ms);
    });
    ASSERT_TRUE(WaitDone(*unlimited));
    EXPECT_TRUE(unlimited->IsNetworkError());
    EXPECT_EQ(unlimited->ErrorText().find("stalled"), std::string::npos) << "only the time-out ended it";
}

TEST_F(HostileAnswerTest, ADripSlowerThanSixteenBytesASecondIsAStall) {
    // One byte every 100 ms against a stall limit of 1 s: ten bytes where sixteen count as coming on.
    TestResponse drip = TestResponse::Text(200, std::string(200, 'b'));
    drip.fault = TestResponse::Fault::Drip;
    drip.dripInterval = 100ms;
    server.Respond("GET", "/slow-drip", drip);
    auto dripping = Get("/slow-drip", [](HttpRequest& r) { r.SetStallLimit(1s); });
    // The whole body would take about 20 s, longer than WaitDone allows, so the request finishes
    // in time only if the stall limit cuts it off.
    ASSERT_TRUE(WaitDone(*dripping));
    EXPECT_TRUE(dripping->IsNetworkError());
    // The text says "no data" although some bytes came: too slow a trickle is reported just like
    // silence.
    EXPECT_EQ(dripping->ErrorText(), "stalled: no data for 1 s");
}

TEST(HttpClientStallDefault, IsThirtySecondsUntilSetAndTheClientSaysWhatHolds) {
    HttpClient client;
    // No request is needed here; the getter must report the limit in force, first the default and
    // then the one set.
    EXPECT_EQ(client.StallLimit(), 30s);
    EXPECT_EQ(platform::kDefaultStallLimit, 30s);
    client.SetStallLimit(1500ms);
    EXPECT_EQ(client.StallLimit(), 1500ms);
}

// --- where a body ends ---

TEST_F(HostileAnswerTest, TheRequestTellsWhetherTheBodysEndWasSeen) {
    struct Case {
        const char* name;
        TestResponse answer;
        bool networkError;
        std::string body;
        // Independent of networkError: a body can arrive without an error and still have an end
        // that nothing confirmed.
        bool verified;
    };
    TestResponse closeDelimited = TestResponse::Text(200, "abcdefgh");
    closeDelimited.fault = TestResponse::Fault::CloseDelimited;  // HTTP/1.0, no length, half of it
    // The body is written out in chunk framing: a chunk of 4 bytes, "abcd", then the zero-length
    // chunk that marks the end. The request must show only "abcd".
    TestResponse chunked = TestResponse::Text(200, "4\r\nabcd\r\n0\r\n\r\n", {{"Transfer-Encoding", "chunked"}});
    TestResponse cut = TestResponse::Text(200, "abcdefgh");
    cut.fault = TestResponse::Fault::Truncated;  // a Content-Length that is not met
    const Case cases[] = {
        {"ContentLengthMet", TestResponse::Text(200, "abcdefgh"), false, "abcdefgh", true},
        {"CompleteChunks", chunked, false, "abcd", true},
        {"NoContent", TestResponse::Text(204, ""), false, "", true},
        {"AnErrorWithItsLength", TestResponse::Text(404, "no"), false, "no", true},
        {"EndedByTheConnectionOnly", closeDelimited, false, "abcd", false},
        {"ContentLengthNotMet", cut, true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round registers its answer under the same path, so each must be waited out before
        // the next replaces it.
        server.Respond("GET", "/body", c.answer);
        auto request = Get("/body");
        ASSERT_TRUE(WaitDone(*request));
        EXPECT_EQ(request->IsNetworkError(), c.networkError) << request->ErrorText();
        // After a network error the body is not compared, so the empty text in the
        // ContentLengthNotMet case is no expectation.
        if (!c.networkError) {
            EXPECT_EQ(std::string(request->Body().begin(), request->Body().end()), c.body);
        }
        // The close-delimited case is the telling one: "abcd" arrives with no error, yet it is
        // half of the text, and only this flag warns the caller.
        EXPECT_EQ(request->BodyEndVerified(), c.verified);
    }
}

}  // namespace
