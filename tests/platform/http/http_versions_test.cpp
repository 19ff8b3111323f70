// The HTTP facility against nginx over TLS, with HTTP/2 in its handshake and
// without: the version each answer came in, how many connections a burst
// opens, TLS sessions resumed across connections, and the body limits, the
// stall limit and cuts on either version.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http_client.h"
#include "tests/server/support/tls_nginx.h"
#include "tests/support/link_simulator.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_certificates.h"

namespace {

using platform::HttpClient;
using platform::HttpMethod;
using platform::HttpRequest;
using server_testing::TlsNginx;

// SetUp writes the files small-0 to small-7 from this count, so a test that asks for a small file
// must keep its index below it.
constexpr std::size_t kBurst = 8;

// Polls until the request is done or the limit has passed. A timeout comes back as false, not as a
// test failure, so the caller has to assert on the result. IsDone() is looked at before the clock,
// so a finished request passes even with a limit of zero.
bool WaitDone(const HttpRequest& request, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!request.IsDone()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Fills the file with the alphabet over and over: byte 0 is 'a', byte 25 is 'z', byte 26 is 'a'
// again. The stream is a temporary, so it is flushed and closed when the statement ends and the
// file is whole before a server reads it.
void WriteFile(const std::filesystem::path& path, std::size_t bytes) {
    std::string content(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) content[i] = static_cast<char>('a' + i % 26);
    std::ofstream(path, std::ios::binary) << content;
}

// Ties the server's setting to the number the client must report for it, so that a parameterized
// test can start the host and check the answer from one value.
struct Version {
    bool http2;
    int expected;  // what HttpVersion() reports
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the same namespace as Version.
void PrintTo(const Version& v, std::ostream* os) { *os << (v.http2 ? "h2" : "h1"); }

// Makes certificates and files anew for each test but leaves the server to Start(), because the
// tests differ in protocol and directives. Requests go out through the one client, which is what
// lets a test see connections and TLS sessions shared between them.
class HttpVersionsTest : public testing::Test {
protected:
    void SetUp() override {
        certificates = testing_support::MakeTestCertificates(scratch.Path() / "tls", "host");
        std::filesystem::create_directories(Files());
        for (std::size_t i = 0; i < kBurst; ++i) WriteFile(Files() / ("small-" + std::to_string(i)), 20'000);
        // 24 MiB, long enough to be still on its way while a test pauses the host, cuts the link
        // or ends other requests.
        WriteFile(Files() / "large", 24u << 20);
        // Longer than the error-body caps the tests set (1000 and 100 bytes), so that truncation
        // really happens.
        WriteFile(Files() / "error-body.bin", 200'000);
        // The server certificate comes from a test authority that no system store knows; without
        // this trust the handshakes would fail.
        client.SetTlsTrust(platform::TlsTrust{certificates.caCertificate});
    }
    std::filesystem::path Files() const { return scratch.Path() / "files"; }
    // Starts the host and keeps it in the fixture. The reference is good until the next Start(),
    // which destroys the former host. The extra directives go into the server block after the two
    // shared locations, so they must be complete nginx lines.
    TlsNginx& Start(bool http2, std::string directives = {}) {
        TlsNginx::Options options;
        options.directory = scratch.Path() / "nginx";
        options.certificate = certificates.serverCertificate;
        options.key = certificates.serverKey;
        options.http2 = http2;
        options.folder = Files();
        // A failing answer with a long body, for the error-body limit.
        options.serverDirectives = "    error_page 500 /error-body.bin;\n    location = /fail { return 500; }\n"
                                   // No answer: nginx resets the stream, or closes an HTTP/1.1 connection.
                                   "    location = /reset { return 444; }\n" +
                                   std::move(directives);
        nginx = std::make_unique<TlsNginx>(std::move(options));
        return *nginx;
    }
    // The set-up callback runs before Send(), so limits, files and observers are in place when the
    // transfer begins. It has returned by the time Get() does, but an observer it installs runs
    // later: what that captures by reference must outlive the transfer.
    std::shared_ptr<HttpRequest> Get(const std::string& url, std::function<void(HttpRequest&)> setUp = nullptr) {
        auto request = std::make_shared<HttpRequest>(HttpMethod::Get, url);
        if (setUp) setUp(*request);
        client.Send(request);
        return request;
    }
    // Sends the whole burst before waiting for any of it; waiting inside the first loop would make
    // the requests follow one another and show nothing about connections.
    std::vector<std::shared_ptr<HttpRequest>> Burst(const std::string& origin) {
        std::vector<std::shared_ptr<HttpRequest>> requests;
        for (std::size_t i = 0; i < kBurst; ++i) requests.push_back(Get(origin + "/small-" + std::to_string(i)));
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function that
        // returns void.
        for (const auto& request : requests) EXPECT_TRUE(WaitDone(*request));
        return requests;
    }

    // Members are destroyed in reverse order: the server goes first, then the client, and the
    // directory that holds their files goes last.
    testing_support::ScratchDir scratch;
    testing_support::TestCertificates certificates;
    HttpClient client;
    std::unique_ptr<TlsNginx> nginx;
};

// Adds up what each request says it opened. A request that joined an existing connection adds 0,
// so eight requests over one connection give 1.
int NewConnections(const std::vector<std::shared_ptr<HttpRequest>>& requests) {
    int total = 0;
    for (const auto& request : requests) total += request->NewConnections();
    return total;
}

// A round trip of 50 ms: the first answer takes longer than the others take
// to be sent, as on any real network (on bare loopback a burst to an HTTP/1.1
// host may go one by one over the first connection, being that quick).
testing_support::LinkProfile BurstLink() {
    testing_support::LinkProfile profile;
    // The delay counts for one direction: 25 ms out and 25 ms back make the round trip of 50 ms.
    profile.delay = std::chrono::milliseconds(25);
    return profile;
}

TEST_F(HttpVersionsTest, ABurstToAnHttp2HostGoesOverOneConnection) {
    TlsNginx& host = Start(true);
    testing_support::LinkSimulator link(host.Port(), BurstLink());
    const auto requests = Burst("https://127.0.0.1:" + std::to_string(link.Port()));
    for (const auto& request : requests) {
        ASSERT_EQ(request->StatusCode(), 200) << request->ErrorText();
        EXPECT_EQ(request->HttpVersion(), 20);
        EXPECT_EQ(request->Body().size(), 20'000u);
        EXPECT_TRUE(request->BodyEndVerified());
    }
    // The sharing is checked from both ends: here by the client's own count, below by the
    // connections the server saw.
    EXPECT_EQ(NewConnections(requests), 1);
    // That the client has its answers does not mean the server has recorded them yet, so the
    // records are waited for.
    const auto answers = host.WaitForAnswers(kBurst);
    ASSERT_EQ(answers.size(), kBurst);
    EXPECT_EQ(server_testing::ConnectionsUsed(answers), 1u);
    for (const auto& answer : answers) EXPECT_EQ(answer.protocol, "HTTP/2.0");
}

// The same burst without HTTP/2. How many connections it takes depends on timing, so the test asks
// for more than one and for agreement with the server's count, not for a fixed number.
TEST_F(HttpVersionsTest, ABurstToAnHttp11HostOpensSeveralConnections) {
    TlsNginx& host = Start(false);
    testing_support::LinkSimulator link(host.Port(), BurstLink());
    const auto requests = Burst("https://127.0.0.1:" + std::to_string(link.Port()));
    for (const auto& request : requests) {
        ASSERT_EQ(request->StatusCode(), 200) << request->ErrorText();
        EXPECT_EQ(request->HttpVersion(), 11);
        EXPECT_TRUE(request->BodyEndVerified());
    }
    const auto answers = host.WaitForAnswers(kBurst);
    ASSERT_EQ(answers.size(), kBurst);
    EXPECT_GT(NewConnections(requests), 1);
    EXPECT_EQ(static_cast<std::size_t>(NewConnections(requests)), server_testing::ConnectionsUsed(answers));
    for (const auto& answer : answers) EXPECT_EQ(answer.protocol, "HTTP/1.1");
}

// A host that answered over TLS without multiplexing is remembered: the next
// burst to it opens its connections at once instead of waiting for the first
// handshake. Shown with the link silent, where no handshake can end: all of
// the burst's connections still arrive.
TEST_F(HttpVersionsTest, ABurstToAHostKnownNotToMultiplexOpensItsConnectionsAtOnce) {
    // With no keep-alive the first request leaves no idle connection behind. Otherwise one request
    // of the burst could reuse it and the count below would be one short.
    TlsNginx& host = Start(false, "    keepalive_timeout 0;\n");
    testing_support::LinkSimulator link(host.Port(), BurstLink());
    const std::string origin = "https://127.0.0.1:" + std::to_string(link.Port());
    // This answer is what teaches the client that the host speaks HTTP/1.1; it must be complete
    // before the burst starts.
    auto first = Get(origin + "/small-0");
    ASSERT_TRUE(WaitDone(*first));
    ASSERT_EQ(first->StatusCode(), 200) << first->ErrorText();
    ASSERT_EQ(first->HttpVersion(), 11);
    // Taken after the first request has ended, so the difference counts the burst alone: from 1
    // connection accepted the target is 9.
    const std::size_t before = link.ConnectionsAccepted();
    // From here the link still accepts connections but carries no data. A client that waited for
    // the first handshake would stay at one new connection until the deadline.
    link.SetStalled(true);
    std::vector<std::shared_ptr<HttpRequest>> requests;
    // Burst() cannot be used here: it waits for the answers, and none can come while the link is
    // stalled.
    for (std::size_t i = 0; i < kBurst; ++i) requests.push_back(Get(origin + "/small-" + std::to_string(i)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (link.ConnectionsAccepted() < before + kBurst && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Not fatal, so that a wrong count still lets the test go on to free the link and see the
    // requests end.
    EXPECT_EQ(link.ConnectionsAccepted(), before + kBurst);
    link.SetStalled(false);
    for (const auto& request : requests) {
        ASSERT_TRUE(WaitDone(*request));
        EXPECT_EQ(request->StatusCode(), 200) << request->ErrorText();
    }
}

TEST_F(HttpVersionsTest, NewConnectionsOfOtherPooledHandlesResumeTheFirstTlsSession) {
    // nginx closes every connection after its answer: each request connects anew.
    TlsNginx& host = Start(false, "    keepalive_timeout 0;\n");
    // Makes the full handshake whose session the burst is to resume. It has to finish first, or
    // there would be no session to offer.
    auto first = Get(host.Url("/small-0"));
    ASSERT_TRUE(WaitDone(*first));
    ASSERT_EQ(first->StatusCode(), 200) << first->ErrorText();
    // Concurrent: every request but one runs on a handle that has not connected before.
    const auto requests = Burst(host.Url(""));
    for (const auto& request : requests) ASSERT_EQ(request->StatusCode(), 200) << request->ErrorText();
    // Eight requests, eight new connections: what is reused below is the TLS session and not a
    // connection that stayed open.
    EXPECT_EQ(NewConnections(requests), static_cast<int>(kBurst));
    const auto answers = host.WaitForAnswers(kBurst + 1);
    ASSERT_EQ(answers.size(), kBurst + 1);
    // The first request was complete before the burst was sent, so the first record is its own,
    // and its handshake had nothing to resume.
    EXPECT_FALSE(answers[0].sessionReused);
    EXPECT_EQ(std::count_if(answers.begin() + 1, answers.end(), [](const auto& a) { return a.sessionReused; }),
              static_cast<std::ptrdiff_t>(kBurst));
}

// Its tests run once for each Version listed at the end of the file.
class HttpVersionsLimitsTest : public HttpVersionsTest, public testing::WithParamInterface<Version> {};

// Sets two caps that end differently. Passing the response cap loses the whole answer, status
// included; passing the error-body cap keeps the status and a shortened body.
TEST_P(HttpVersionsLimitsTest, BodyLimitsHoldOnEitherVersion) {
    TlsNginx& host = Start(GetParam().http2);
    // The listed-size cap: a body past it is a network error, and no file is left.
    const auto target = scratch.Path() / "large.copy";
    auto tooLarge = Get(host.Url("/large"), [&](HttpRequest& r) {
        // The cap is 1 MiB, the 1048576 bytes named in the error text, against a body of 24 MiB.
        r.SetMaxResponseBytes(1u << 20);
        r.SetDownloadFile(target);
    });
    // The error-body cap: the status stands, the body is its first bytes.
    auto failing = Get(host.Url("/fail"), [](HttpRequest& r) { r.SetMaxErrorBodyBytes(1000); });
    ASSERT_TRUE(WaitDone(*tooLarge));
    ASSERT_TRUE(WaitDone(*failing));

    EXPECT_TRUE(tooLarge->IsNetworkError());
    EXPECT_EQ(tooLarge->StatusCode(), 0);
    EXPECT_EQ(tooLarge->ErrorText(), "answer too large: more than 1048576 bytes");
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(tooLarge->BodyEndVerified());

    // A truncated error body still counts as an answer, so the caller can tell a host that said
    // 500 from one that could not be reached.
    EXPECT_FALSE(failing->IsNetworkError()) << failing->ErrorText();
    EXPECT_EQ(failing->StatusCode(), 500);
    EXPECT_TRUE(failing->ErrorBodyTruncated());
    EXPECT_EQ(failing->Body().size(), 1000u);
    EXPECT_EQ(failing->HttpVersion(), GetParam().expected);

    // The connection (or on HTTP/2 the shared one, its stream reset) still serves.
    auto after = Get(host.Url("/small-1"));
    ASSERT_TRUE(WaitDone(*after));
    EXPECT_EQ(after->StatusCode(), 200) << after->ErrorText();
    EXPECT_EQ(after->HttpVersion(), GetParam().expected);
    EXPECT_TRUE(after->BodyEndVerified());
}

// The sibling is sent first and is long, so the drop happens beside a running download. On HTTP/2
// both share a connection, and losing one stream must not take the other along.
TEST_P(HttpVersionsLimitsTest, ARequestTheHostDropsFailsAsANetworkFailureAndItsSiblingGoesOn) {
    TlsNginx& host = Start(GetParam().http2);
    auto sibling = Get(host.Url("/large"), [&](HttpRequest& r) { r.SetDownloadFile(scratch.Path() / "sibling"); });
    auto dropped = Get(host.Url("/reset"));
    ASSERT_TRUE(WaitDone(*dropped));
    ASSERT_TRUE(WaitDone(*sibling));
    EXPECT_TRUE(dropped->IsNetworkError());
    EXPECT_EQ(dropped->StatusCode(), 0);
    // Only the presence of a text is checked, since the loss differs by version: a reset stream or
    // a closed connection.
    EXPECT_FALSE(dropped->ErrorText().empty());
    EXPECT_FALSE(dropped->BodyEndVerified());
    ASSERT_EQ(sibling->StatusCode(), 200) << sibling->ErrorText();
    EXPECT_EQ(std::filesystem::file_size(scratch.Path() / "sibling"), 24u << 20);
    // One of the two opened the connection and the other joined it, so the sum is 1 whichever came
    // first. On HTTP/1.1 no number is expected.
    if (GetParam().http2) {
        EXPECT_EQ(sibling->NewConnections() + dropped->NewConnections(), 1);
    }
}

TEST_P(HttpVersionsLimitsTest, TheStallLimitEndsTransfersOfAHostThatFellSilent) {
    TlsNginx& host = Start(GetParam().http2);
    constexpr int kTransfers = 2;
    // Atomic because the observers may run on another thread than the test's. Both flags are
    // declared before the requests, so they outlive the handles that refer to them.
    std::atomic<int> started{0};
    std::atomic<bool> paused{false};
    std::vector<std::shared_ptr<HttpRequest>> requests;
    for (int i = 0; i < kTransfers; ++i) {
        requests.push_back(Get(host.Url("/large"), [&, i](HttpRequest& r) {
            // Far below the 20 s of WaitDone(), so it is this limit that ends the transfer. The
            // 300 ms appear as "0.3 s" in the error text.
            r.SetStallLimit(std::chrono::milliseconds(300));
            r.SetDownloadFile(scratch.Path() / ("stalled-" + std::to_string(i)));
            r.SetDownloadObserver({[&](int, const platform::HttpHeaderMap&, std::uint64_t) {
                                       // The host stops once every body is on its way.
                                       if (++started == kTransfers && !paused.exchange(true)) host.Pause();
                                       // True lets the download go on.
                                       return true;
                                   },
                                   nullptr});
        }));
    }
    for (const auto& request : requests) {
        ASSERT_TRUE(WaitDone(*request));
        EXPECT_TRUE(request->IsNetworkError());
        EXPECT_EQ(request->StatusCode(), 0);
        // The exact text shows that the stall limit ended the transfer and not some other network
        // failure.
        EXPECT_EQ(request->ErrorText(), "stalled: no data for 0.3 s");
    }
    EXPECT_TRUE(paused.load());
    // Undoes Pause(), so that the fixture tears down a host that is running again.
    host.Resume();
}

// Ends four streams in four ways (response cap, error-body cap, observer, Abort()) beside one that
// must complete. Had any of them cost the connection, the sibling would fail or the connection
// count would rise above 1.
TEST_F(HttpVersionsTest, StreamsEndedEarlyLeaveTheirSiblingOnTheSharedConnection) {
    TlsNginx& host = Start(true);
    // The sibling is the long transfer; the others end while it runs.
    auto sibling = Get(host.Url("/large"), [&](HttpRequest& r) { r.SetDownloadFile(scratch.Path() / "sibling"); });
    auto tooLarge = Get(host.Url("/large"), [](HttpRequest& r) { r.SetMaxResponseBytes(64 * 1024); });
    auto failing = Get(host.Url("/fail"), [](HttpRequest& r) { r.SetMaxErrorBodyBytes(100); });
    auto stopped = Get(host.Url("/large"), [&](HttpRequest& r) {
        r.SetDownloadFile(scratch.Path() / "stopped");
        // The first observer gets the answer's status and header, the second the body's bytes.
        // Returning false from the second stops the download; a null leaves that observer out.
        r.SetDownloadObserver({nullptr, [](std::span<const std::uint8_t>) { return false; }});
    });
    std::atomic<bool> begun{false};
    auto aborted = Get(host.Url("/large"), [&](HttpRequest& r) {
        r.SetDownloadFile(scratch.Path() / "aborted");
        r.SetDownloadObserver({[&](int, const platform::HttpHeaderMap&, std::uint64_t) {
                                   begun = true;
                                   return true;
                               },
                               nullptr});
    });
    // Waits until the body is announced, so that Abort() meets a running transfer and not one
    // still to be sent. The wait is bounded; if it runs out, the check of begun below reports it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!begun && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    aborted->Abort();
    for (const auto& request : {sibling, tooLarge, failing, stopped, aborted}) ASSERT_TRUE(WaitDone(*request));
    EXPECT_TRUE(begun.load());
    EXPECT_TRUE(aborted->IsNetworkError());

    EXPECT_EQ(tooLarge->ErrorText(), "answer too large: more than 65536 bytes");
    EXPECT_TRUE(failing->ErrorBodyTruncated());
    EXPECT_EQ(failing->StatusCode(), 500);
    EXPECT_EQ(stopped->ErrorText(), "the download was stopped by its observer");
    ASSERT_EQ(sibling->StatusCode(), 200) << sibling->ErrorText();
    EXPECT_TRUE(sibling->BodyEndVerified());
    EXPECT_EQ(std::filesystem::file_size(scratch.Path() / "sibling"), 24u << 20);
    // Five requests, one connection opened among them: ending a stream early made no one connect
    // again.
    EXPECT_EQ(NewConnections({sibling, tooLarge, failing, stopped, aborted}), 1);
}

// How a transfer in progress loses its host.
enum class Loss { LinkCut, HostKilled };

// One combination of protocol and loss; the four of them are listed at the end of the file.
struct CutCase {
    Version version;
    Loss loss;
};

// Builds on the printer for Version and gives, for example, "h2-link-cut".
void PrintTo(const CutCase& c, std::ostream* os) {
    PrintTo(c.version, os);
    *os << (c.loss == Loss::LinkCut ? "-link-cut" : "-host-killed");
}

class HttpVersionsCutTest : public HttpVersionsTest, public testing::WithParamInterface<CutCase> {};

TEST_P(HttpVersionsCutTest, ATransferCutMidwayFailsAsANetworkFailureAndLeavesNoFile) {
    const CutCase c = GetParam();
    TlsNginx& host = Start(c.version.http2);
    // A slow link, so the cut finds the bodies on their way.
    testing_support::LinkProfile profile;
    // At 16 MiB a second one body of 24 MiB needs at least 1.5 s, while the cut comes as soon as
    // the third header is in.
    profile.bytesPerSecond = 16u << 20;
    testing_support::LinkSimulator link(host.Port(), profile);
    const std::string origin = "https://127.0.0.1:" + std::to_string(link.Port());
    constexpr int kTransfers = 3;
    std::atomic<int> started{0};
    std::atomic<bool> cut{false};
    std::vector<std::shared_ptr<HttpRequest>> requests;
    for (int i = 0; i < kTransfers; ++i) {
        requests.push_back(Get(origin + "/large", [&, i](HttpRequest& r) {
            // Shorter than WaitDone()'s 20 s: a client that missed the loss would end with a
            // "stalled" text, which the check below rejects, instead of running into the test's
            // own timeout.
            r.SetStallLimit(std::chrono::seconds(10));
            r.SetDownloadFile(scratch.Path() / ("cut-" + std::to_string(i)));
            r.SetDownloadObserver({[&](int, const platform::HttpHeaderMap&, std::uint64_t) {
                                       // Once every body is on its way.
                                       if (++started == kTransfers && !cut.exchange(true)) {
                                           // Cutting the link leaves the server alive; killing the
                                           // host leaves the link up. The client has to notice
                                           // either.
                                           if (c.loss == Loss::LinkCut) link.Cut();
                                           else host.Kill();
                                       }
                                       return true;
                                   },
                                   nullptr});
        }));
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
        ASSERT_TRUE(WaitDone(*requests[i]));
        EXPECT_TRUE(requests[i]->IsNetworkError());
        EXPECT_EQ(requests[i]->StatusCode(), 0);
        EXPECT_FALSE(requests[i]->ErrorText().empty());
        EXPECT_FALSE(requests[i]->ErrorText().starts_with("stalled")) << requests[i]->ErrorText();
        // Part of the body had probably been written by then; a failed download must not leave a
        // file that looks like a finished one.
        EXPECT_FALSE(std::filesystem::exists(scratch.Path() / ("cut-" + std::to_string(i))));
    }
    // Without this the transfers could have failed for another reason before the cut and the test
    // would still pass.
    EXPECT_TRUE(cut.load());
}

// The second number is the protocol version times ten, as HttpVersion() reports it: 20 for HTTP/2,
// 11 for HTTP/1.1.
constexpr Version kHttp2{true, 20};
constexpr Version kHttp11{false, 11};

// GoogleTest allows letters and digits in these names but no hyphens, so the text from PrintTo()
// is not used here.
INSTANTIATE_TEST_SUITE_P(Versions, HttpVersionsLimitsTest, testing::Values(kHttp2, kHttp11),
                         [](const auto& param) { return std::string(param.param.http2 ? "Http2" : "Http11"); });

INSTANTIATE_TEST_SUITE_P(Losses, HttpVersionsCutTest,
                         testing::Values(CutCase{kHttp2, Loss::LinkCut}, CutCase{kHttp2, Loss::HostKilled},
                                         CutCase{kHttp11, Loss::LinkCut}, CutCase{kHttp11, Loss::HostKilled}),
                         [](const auto& param) {
                             // The std::string around the first part is needed: two plain literals
                             // cannot be joined with +. A result is "Http2LinkCut".
                             return std::string(param.param.version.http2 ? "Http2" : "Http11") +
                                    (param.param.loss == Loss::LinkCut ? "LinkCut" : "HostKilled");
                         });

}  // namespace
