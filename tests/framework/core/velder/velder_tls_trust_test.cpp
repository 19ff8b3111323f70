// The deployment's CA setting: the framework's transfers trust a server
// certificate that CA signed, and refuse one no trusted CA signed; the
// peer is verified either way.
#include <list>
#include <optional>
#include <thread>
#include <utility>

#include "framework/persistence/url_caching/url_cache.h"
#include "server/http/web_server.h"
#include "tests/framework/core/velder/velder_fixture.h"
#include "tests/support/test_certificates.h"

namespace velder_testing {
namespace {

using VelderFramework::URLCache;

using Result = UrlCacheLoad;

// Runs an HTTPS server on its own thread for the length of each test. It presents the "ours"
// certificate; the "other" set supplies a CA and a key that do not belong to this server, for the
// cases that must be refused.
class TlsTrust : public VelderFixture {
protected:
    // The certificate and the route are set before the server listens. Binding happens here rather
    // than on the thread, so the port is known before a test builds an address from it.
    void SetUp() override {
        ours = testing_support::MakeTestCertificates(scratch / "tls", "ours");
        other = testing_support::MakeTestCertificates(scratch / "tls", "other");
        https.set_tls(game_server::web::TlsFiles{ours.serverCertificate, ours.serverKey});
        https.Get("/img/a.png", [](const game_server::web::Request&, game_server::web::Response& response) {
            response.set_content("png over tls", "image/png");
        });
        port = https.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        serving = std::thread([this] { https.listen_after_bind(); });
    }
    // Stopping the server lets listen_after_bind return, and only then can the join finish. The
    // thread is not joinable when SetUp ended at the port assertion, because it was never started.
    void TearDown() override {
        https.stop();
        if (serving.joinable()) serving.join();
    }
    // Gives scheme, host and port without a trailing slash, so callers append a path that begins
    // with one.
    std::string Origin(const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(port);
    }
    // Returns at once with an entry that the callbacks fill in during later frames. The callbacks
    // hold a reference to that entry, so it must stay at the same address until the load is done.
    Result& Load(const std::string& path, const std::string& host = "127.0.0.1") {
        Result& result = results.emplace_back();
        Velder::Persist_URLCaching_Load<std::string>(
            "images", Origin(host) + path, UrlCacheText,
            [&result](const std::string& text) { result.object = text; },
            [&result](int code, const std::string& reason) { result.failure.emplace(code, reason); });
        return result;
    }

    testing_support::TestCertificates ours;
    testing_support::TestCertificates other;
    // Declared before https, which is constructed from it and destroyed before it.
    platform::ManualClock serverClock;
    game_server::web::Server https{serverClock};
    std::thread serving;
    int port = 0;
    // A list keeps its elements in place when more are added, so references held by earlier
    // callbacks stay valid.
    std::list<Result> results;
};

TEST_F(TlsTrust, TheUrlCacheFetchesFromAServerTheDeploymentsCaVouchesFor) {
    settings.tlsCaFile = ours.caCertificate.string();
    Start();
    Result& loaded = Load("/img/a.png");
    ASSERT_TRUE(RunUntil([&] { return loaded.Done(); }));
    EXPECT_EQ(loaded.object, "png over tls");
}

TEST_F(TlsTrust, AServerCertificateNoTrustedCaSignedIsRefused) {
    struct Case {
        const char* what;
        std::string caFile;
    };
    // The server and its certificate are the same in both cases; only the trusted CA differs. An
    // empty caFile stands for a deployment that sets none, and the load must still fail rather
    // than go ahead unverified.
    for (const Case& c : {Case{"no CA setting", ""}, Case{"another deployment's CA", other.caCertificate.string()}}) {
        SCOPED_TRACE(c.what);
        settings.tlsCaFile = c.caFile;
        Start();
        Result& refused = Load("/img/a.png");
        ASSERT_TRUE(RunUntil([&] { return refused.Done(); }));
        ASSERT_TRUE(refused.failure);
        // The code is 0 and not an HTTP status, so the reason text is what shows that the
        // certificate caused the failure.
        EXPECT_EQ(refused.failure->first, 0);
        EXPECT_NE(refused.failure->second.find("certificate"), std::string::npos) << refused.failure->second;
        Stop();
    }
}

TEST_F(TlsTrust, TheGameServersPinnedKeyMustMatchOnItsOriginOnly) {
    // Two certificates from one trusted CA: only the pin tells them apart.
    settings.tlsCaFile = ours.caCertificate.string();
    const std::string oursPin = testing_support::PublicKeyPin(ours.serverKey);
    const std::string otherPin = testing_support::PublicKeyPin(other.serverKey);
    ASSERT_NE(oursPin, otherPin);
    struct Case {
        const char* what;
        std::string pin;
        std::string host;  // the pin is for 127.0.0.1's origin; localhost is another
        bool loads;
    };
    const Case cases[] = {
        {"its own key pinned", oursPin, "127.0.0.1", true},
        {"its key among several", otherPin + ";" + oursPin, "127.0.0.1", true},
        {"another key pinned", otherPin, "127.0.0.1", false},
        {"another key pinned, another origin", otherPin, "localhost", true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.serverUrl = Origin() + "/tq_mirlo/";
        settings.tlsPinnedPublicKey = c.pin;
        Start();
        // The round number gives each case a URL not loaded before. A copy cached by an earlier
        // case could be returned without a connection, and then no key would be checked.
        Result& loaded = Load("/img/a.png?round=" + std::to_string(++round), c.host);
        ASSERT_TRUE(RunUntil([&] { return loaded.Done(); }));
        if (c.loads) {
            EXPECT_EQ(loaded.object, "png over tls");
        } else {
            ASSERT_TRUE(loaded.failure);
            EXPECT_EQ(loaded.failure->first, 0);
            EXPECT_NE(loaded.failure->second.find("pinned public key"), std::string::npos) << loaded.failure->second;
        }
        Stop();
    }
}

TEST(TlsTrustSettings, ThePinIsForTheGameServersOrigin) {
    struct Case {
        std::string serverUrl;
        std::string origin;
    };
    // The path is dropped from the server URL and the port is kept only where it is written, so
    // ":8443" stays in the first case and no port is added in the others.
    for (const Case& c : {Case{"https://game.example:8443/tq_mirlo/", "https://game.example:8443"},
                          Case{"https://game.example/", "https://game.example"},
                          Case{"https://game.example", "https://game.example"}}) {
        VelderFramework::DeploymentSettings settings;
        settings.serverUrl = c.serverUrl;
        settings.tlsPinnedPublicKey = "sha256//x";
        settings.tlsCaFile = "/ca.pem";
        const auto trust = settings.TlsTrust();
        EXPECT_EQ(trust.pinnedOrigin, c.origin) << c.serverUrl;
        EXPECT_EQ(trust.caFile, "/ca.pem");
        EXPECT_TRUE(trust.Pins(c.origin + "/tq_mirlo/a"));
        EXPECT_TRUE(trust.Pins(c.origin));
        EXPECT_FALSE(trust.Pins(c.origin + "0/tq_mirlo/a")) << "a longer port is another origin";
        EXPECT_FALSE(trust.Pins(c.origin + ".evil/")) << "a longer host is another origin";
    }
}

}  // namespace
}  // namespace velder_testing
