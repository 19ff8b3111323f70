// The server over TLS: it answers whoever trusts its certificate's authority,
// no one else, and a client that never finishes its handshake is cut off by
// the request deadline like one that never finishes its request.
#include "server/http/web_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/clock/manual_clock.h"
#include "platform/http/http_client.h"
#include "tests/server/support/slow_clients.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_certificates.h"

namespace {

using game_server::web::Request;
using game_server::web::Response;
using game_server::web::TlsFiles;
using platform::HttpClient;
using platform::HttpMethod;
using platform::HttpRequest;
using platform::TlsTrust;

// Polls in real time for up to ten seconds. A request that is already done gives true at once,
// since that is checked before the deadline.
bool WaitDone(const HttpRequest& request) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!request.IsDone()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs a TLS server with a freshly made certificate on a loopback port. The server is built on a
// manual clock, so its time moves when a test advances it and not while a test waits.
class TlsServingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept in a member because the tests need the authority's file to trust the server and the
        // server's key to compute a pin.
        ours_ = testing_support::MakeTestCertificates(scratch_.Path(), "ours");
        // The certificate is set before the port is bound and the thread starts, so the server
        // speaks TLS from its first connection on.
        server_.set_tls(TlsFiles{ours_.serverCertificate, ours_.serverKey});
        server_.Get("/hello", [](const Request& request, Response& response) {
            response.set_content("hello " + request.get_param_value("who"), "text/plain");
        });
        // The port is picked by the system and must be known before the URLs are built, so the
        // bind is done here and just the listening moves to the thread.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    void TearDown() override {
        server_.stop();
        // Destroying a std::thread that is still joinable ends the process, so it is joined here,
        // after the stop that lets listen_after_bind return.
        if (thread_.joinable()) thread_.join();
    }

    // The caller passes the client, and with it the trust settings under test. The query who=tls
    // makes the handler answer "hello tls". A wait that times out is recorded as a failure, and
    // the request is returned all the same.
    std::shared_ptr<HttpRequest> Fetch(HttpClient& client, const std::string& scheme = "https") {
        auto request = std::make_shared<HttpRequest>(HttpMethod::Get,
                                                     scheme + "://127.0.0.1:" + std::to_string(port_) + "/hello?who=tls");
        request->SetTimeout(std::chrono::seconds(10));
        client.Send(request);
        EXPECT_TRUE(WaitDone(*request));
        return request;
    }

    testing_support::ScratchDir scratch_;
    testing_support::TestCertificates ours_;
    platform::ManualClock clock_;
    game_server::web::Server server_{clock_};
    std::thread thread_;
    int port_ = 0;
};

// The three rounds share one client, so the later ones can go over the connection opened by the
// first. The network error is asserted before the status and body, which mean nothing without an
// answer.
TEST_F(TlsServingTest, AClientTrustingTheServersAuthorityIsAnsweredOverKeptConnections) {
    HttpClient client;
    client.SetTlsTrust(TlsTrust{ours_.caCertificate});
    for (int round = 0; round < 3; ++round) {
        const auto request = Fetch(client);
        ASSERT_FALSE(request->IsNetworkError()) << request->ErrorText();
        EXPECT_EQ(request->StatusCode(), 200);
        EXPECT_EQ(std::string(request->Body().begin(), request->Body().end()), "hello tls");
    }
    EXPECT_TRUE(server_.serves_tls());
}

// The server is the same in both rows and just the client's trust is wrong: an empty path names no
// authority file, and "other" is a separate authority made for this test.
TEST_F(TlsServingTest, AClientThatDoesNotTrustTheCertificateIsRefused) {
    const auto other = testing_support::MakeTestCertificates(scratch_.Path(), "other");
    struct Case {
        const char* what;
        std::filesystem::path caFile;
    };
    for (const Case& c : {Case{"the system's authorities only", {}}, Case{"another authority", other.caCertificate}}) {
        SCOPED_TRACE(c.what);
        // A new client per row keeps a connection or trust setting of the row before from deciding
        // this one.
        HttpClient client;
        client.SetTlsTrust(TlsTrust{c.caFile});
        const auto request = Fetch(client);
        EXPECT_TRUE(request->IsNetworkError());
        EXPECT_EQ(request->StatusCode(), 0);
        // The error must speak of the certificate; otherwise a refused connection or a timeout
        // would pass this test too.
        EXPECT_NE(request->ErrorText().find("certificate"), std::string::npos) << request->ErrorText();
    }
}

// The right authority is trusted in all three rows, so the pin alone decides the outcome. The last
// row carries the wrong key's pin but names port 1 as its origin. The server listens on another
// port, so the pin does not apply and the request is answered.
TEST_F(TlsServingTest, APinnedKeyIsCheckedOnThePinnedOriginOnly) {
    const auto other = testing_support::MakeTestCertificates(scratch_.Path(), "other");
    const std::string origin = "https://127.0.0.1:" + std::to_string(port_);
    struct Case {
        const char* what;
        std::string pinnedOrigin;
        std::string pin;
        bool answered;
    };
    const Case cases[] = {
        {"its own key", origin, testing_support::PublicKeyPin(ours_.serverKey), true},
        {"another key", origin, testing_support::PublicKeyPin(other.serverKey), false},
        {"another key, pinned for another origin", "https://127.0.0.1:1", testing_support::PublicKeyPin(other.serverKey),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpClient client;
        client.SetTlsTrust(TlsTrust{ours_.caCertificate, c.pinnedOrigin, c.pin});
        const auto request = Fetch(client);
        EXPECT_EQ(request->IsNetworkError(), !c.answered) << request->ErrorText();
        // A failed pin has to stop the exchange before any HTTP status arrives, and the error text
        // must name the pin as the cause, not the certificate's authority.
        if (!c.answered) {
            EXPECT_EQ(request->StatusCode(), 0);
            EXPECT_NE(request->ErrorText().find("pinned public key"), std::string::npos) << request->ErrorText();
        }
    }
}

// The client sends a plain HTTP request where the server expects a TLS handshake. The test wants a
// network error with status 0, not an HTTP error answer.
TEST_F(TlsServingTest, PlainHttpToTheTlsPortGetsNoAnswer) {
    HttpClient client;
    const auto request = Fetch(client, "http");
    EXPECT_TRUE(request->IsNetworkError());
    EXPECT_EQ(request->StatusCode(), 0);
}

// Two clocks are at work: the server's deadline runs on clock_, while the waits in this test run
// on real time. The order matters: send the partial handshake, see the connection counted, see it
// stay open, advance the clock, see it closed.
TEST_F(TlsServingTest, AClientThatNeverFinishesItsHandshakeIsClosedAtTheRequestDeadline) {
    const int fd = server_testing::ConnectFrom(static_cast<std::uint16_t>(port_), "");
    ASSERT_GE(fd, 0);
    // Half a ClientHello's record header, and then nothing.
    ASSERT_EQ(::write(fd, "\x16\x03\x01", 3), 3);
    // Polls for the peer's close for at most the given real time, and gives false if the
    // connection is still open by then.
    const auto closedWithin = [fd](std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (server_testing::PeerClosed(fd)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    // The server must have taken up the connection before the clock moves. If the clock were
    // advanced earlier, the deadline would be set from the later time and would not pass again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server_.connection_counts().receiving == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(server_.connection_counts().receiving, 1u);
    // With the manual clock standing still, the connection must stay open; this shows that the
    // close below comes from the deadline and not from the bad bytes.
    EXPECT_FALSE(closedWithin(std::chrono::milliseconds(100)));
    // The step has to be longer than the server's request deadline. If that deadline is raised to
    // this value or beyond, this number must grow with it.
    clock_.Advance(std::chrono::seconds(11));
    EXPECT_TRUE(closedWithin(std::chrono::seconds(5)));
    ::close(fd);
}

// Bad files have to be reported by set_tls itself, before any port is bound, so these servers are
// never started. In the last row both files exist and are readable, but the key belongs to
// certificate "b"; the error must then name the key file.
TEST(TlsFilesTest, UnusableFilesAreRefusedWhenSetNamingTheFile) {
    testing_support::ScratchDir scratch;
    const auto made = testing_support::MakeTestCertificates(scratch.Path(), "a");
    const auto other = testing_support::MakeTestCertificates(scratch.Path(), "b");
    platform::ManualClock clock;
    struct Case {
        const char* what;
        TlsFiles files;
        std::string named;
    };
    const Case cases[] = {
        {"no certificate file", {scratch / "missing.pem", made.serverKey}, "missing.pem"},
        {"no key file", {made.serverCertificate, scratch / "missing.key"}, "missing.key"},
        {"the key of another certificate", {made.serverCertificate, other.serverKey}, "b-server.key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        game_server::web::Server server{clock};
        try {
            server.set_tls(c.files);
            // Reached when set_tls returns without throwing, which is the failure this test looks
            // for.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
        // A refused pair must not leave the server half set up: it still counts as one without
        // TLS.
        EXPECT_FALSE(server.serves_tls());
    }
}

}  // namespace
