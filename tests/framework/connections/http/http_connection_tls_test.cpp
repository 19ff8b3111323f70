// Every operation over HTTPS: answered when the client trusts the server's
// certificate authority, a network failure (code 0) when it does not.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "server/http/web_server.h"
#include "tests/framework/connections/http/http_connection_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_certificates.h"

namespace http_connection_testing {
namespace {

// Runs an HTTPS server on a thread of its own beside the fixture's plain server, which these tests
// leave idle. The certificate and the routes are set before that thread starts.
class HttpConnectionTls : public HttpConnectionFixture {
protected:
    void SetUp() override {
        ours = testing_support::MakeTestCertificates(scratch.Path(), "ours");
        https.set_tls(game_server::web::TlsFiles{ours.serverCertificate, ours.serverKey});
        const auto answer = [](const game_server::web::Request& request, game_server::web::Response& response) {
            response.set_content("tls " + request.method, "text/plain");
        };
        https.Get("/api", answer).Post("/api", answer).Put("/api", answer).Delete("/api", answer);
        // Binding on the test's thread makes the port known before serving begins. If it fails,
        // SetUp ends here and the thread is never started.
        port = https.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        serving = std::thread([this] { https.listen_after_bind(); });
    }
    void TearDown() override {
        // The stop has to come before the join, because listen_after_bind returns only when the
        // server stops. The joinable check covers a SetUp that ended early.
        https.stop();
        if (serving.joinable()) serving.join();
    }
    // Takes the last outcome instead of the only one, since a test runs all operations in turn on
    // the same recorder.
    const Outcome& Run(const Operation& operation) {
        Call call;
        call.url = "https://127.0.0.1:" + std::to_string(port) + "/api";
        call.data = "body";
        runner.Start(operation.start(connection, call, recorder));
        EXPECT_TRUE(RunUntilIdle());
        return recorder.Outcomes().back();
    }

    testing_support::ScratchDir scratch;
    testing_support::TestCertificates ours;
    // Declared before the server that is built with it, because members are initialised in the
    // order of their declaration.
    platform::ManualClock serverClock;
    game_server::web::Server https{serverClock};
    std::thread serving;
    int port = 0;
};

TEST_F(HttpConnectionTls, EveryOperationIsAnsweredWhenTheServersCaIsTrusted) {
    client.SetTlsTrust(platform::TlsTrust{ours.caCertificate});
    for (const Operation& operation : AllOperations()) {
        SCOPED_TRACE(operation.name);
        const Outcome& outcome = Run(operation);
        EXPECT_EQ(outcome.kind, Outcome::Kind::Succeeded) << outcome.text;
        EXPECT_EQ(outcome.code, 200);
    }
}

TEST_F(HttpConnectionTls, EveryOperationFailsAsANetworkFailureWhenTheCertificateIsNotTrusted) {
    // The client does trust an authority here, only not the one that signed the server's
    // certificate, so the handshake fails on the chain and not for want of a trust setting.
    const auto other = testing_support::MakeTestCertificates(scratch.Path(), "other");
    client.SetTlsTrust(platform::TlsTrust{other.caCertificate});
    for (const Operation& operation : AllOperations()) {
        SCOPED_TRACE(operation.name);
        const Outcome& outcome = Run(operation);
        EXPECT_EQ(outcome.kind, Outcome::Kind::Failed);
        EXPECT_EQ(outcome.code, 0);
        // Code 0 also stands for a refused connection, so the reason must mention the certificate
        // to show that the handshake was what failed.
        EXPECT_NE(outcome.text.find("certificate"), std::string::npos) << outcome.text;
        EXPECT_FALSE(outcome.headers);
    }
}

}  // namespace
}  // namespace http_connection_testing
