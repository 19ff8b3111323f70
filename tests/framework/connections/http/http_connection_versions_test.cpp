// Every operation through nginx over TLS to the loopback server behind it,
// with HTTP/2 offered in the handshake and without: each is answered, in
// the version the host offered, its body passed on unchanged.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/framework/connections/http/http_connection_fixture.h"
#include "tests/server/support/tls_nginx.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_certificates.h"

namespace http_connection_testing {
namespace {

using testing_support::TestResponse;

// The parameter says whether nginx offers HTTP/2. The client is set up the same way in both cases,
// so the version follows from the host's offer alone.
class HttpConnectionVersions : public HttpConnectionFixture, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        const auto certificates = testing_support::MakeTestCertificates(scratch.Path() / "tls", "host");
        server_testing::TlsNginx::Options options;
        options.directory = scratch.Path() / "nginx";
        options.certificate = certificates.serverCertificate;
        options.key = certificates.serverKey;
        options.http2 = GetParam();
        // nginx passes requests on to the fixture's plain server, which therefore records what is
        // left of each request after the proxy.
        options.proxyPort = server.Port();
        nginx = std::make_unique<server_testing::TlsNginx>(std::move(options));
        // The client must trust this test authority before its first request, or the handshake
        // with nginx would fail.
        client.SetTlsTrust(platform::TlsTrust{certificates.caCertificate});
        server.Respond("*", "/api/call", TestResponse::Text(200, "answered"));
    }

    testing_support::ScratchDir scratch;
    // Created in SetUp, when the port and the certificate paths are known. Declared after the
    // scratch directory so that it is destroyed first, while the directory it was given still
    // exists.
    std::unique_ptr<server_testing::TlsNginx> nginx;
};

TEST_P(HttpConnectionVersions, EveryOperationIsAnsweredInTheVersionTheHostOffers) {
    const auto& operations = AllOperations();
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        Call call;
        call.url = nginx->Url("/api/call");
        // Each operation gets its own body text, so that a body delivered with the wrong request
        // would be noticed below.
        call.data = std::string("body of ") + operation.name;
        runner.Start(operation.start(connection, call, recorder));
        ASSERT_TRUE(RunUntilIdle());
        // The recorder keeps the outcomes of the earlier operations too, so the newest is the one
        // to check.
        const Outcome& outcome = recorder.Outcomes().back();
        EXPECT_EQ(outcome.kind, Outcome::Kind::Succeeded) << outcome.text;
        EXPECT_EQ(outcome.code, 200);
        if (operation.form == Form::Text) {
            EXPECT_EQ(outcome.text, "answered");
        }
    }
    const auto received = server.Received();
    ASSERT_EQ(received.size(), operations.size());
    for (std::size_t i = 0; i < operations.size(); ++i) {
        // Each operation is finished before the next one starts, so the order of arrival matches
        // the order of the list and the same index serves both.
        EXPECT_EQ(received[i].method, operations[i].wireMethod);
        // Operations that send no body were given one as well, and it must not have reached the
        // server.
        EXPECT_EQ(received[i].body, operations[i].sendsBody ? std::string("body of ") + operations[i].name : "");
    }
    // The version is taken from nginx, the end the client talks to, because the server behind it
    // sees only the proxy's own requests.
    const auto answers = nginx->WaitForAnswers(operations.size());
    ASSERT_EQ(answers.size(), operations.size());
    for (const auto& answer : answers) EXPECT_EQ(answer.protocol, GetParam() ? "HTTP/2.0" : "HTTP/1.1");
    // One after another: both versions keep the one connection.
    EXPECT_EQ(server_testing::ConnectionsUsed(answers), 1u);
}

INSTANTIATE_TEST_SUITE_P(Versions, HttpConnectionVersions, testing::Bool(),
                         [](const auto& param) { return std::string(param.param ? "Http2" : "Http11"); });

}  // namespace
}  // namespace http_connection_testing
