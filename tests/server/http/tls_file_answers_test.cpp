// Files over TLS cannot go out with sendfile: they pass through memory in
// pieces, the next read while the one before goes out. Byte-exact whole and
// by ranges, on kept connections.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "platform/clock/manual_clock.h"
#include "platform/http/http_client.h"
#include "server/http/bundle_routes.h"
#include "server/http/web_server.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_certificates.h"

namespace {

using platform::HttpClient;
using platform::HttpMethod;
using platform::HttpRequest;
using platform::TlsTrust;

// Serves one large random file over TLS on a loopback port and fetches it back with one client per
// test. Members are destroyed in reverse order, so the client goes before the server, and the
// clock that the server is built from outlives it.
class TlsFileAnswersTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto certificates = testing_support::MakeTestCertificates(scratch_.Path(), "files");
        std::filesystem::create_directories(scratch_.Path() / "bundles");
        // The fixed seed gives the same bytes on each run, so a failure can be repeated.
        std::mt19937 random(23);
        // Several pieces, the last one short.
        content_.resize((5u << 20) + 11);
        // Random content makes a piece that is swapped, repeated or shifted show up in the
        // comparison; a uniform filling would hide it.
        for (char& c : content_) c = static_cast<char>(random());
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a request can ask for it.
        std::ofstream(scratch_.Path() / "bundles" / "large.bin", std::ios::binary) << content_;
        server_.set_tls(game_server::web::TlsFiles{certificates.serverCertificate, certificates.serverKey});
        game_server::AddBundleRoutes(server_, scratch_.Path() / "bundles");
        // Binding here, on the test's own thread, makes the port known before the serving thread
        // starts. If it fails, SetUp returns without a thread.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        client_.SetTlsTrust(TlsTrust{certificates.caCertificate});
    }
    void TearDown() override {
        // gtest runs TearDown even after a fatal failure in SetUp, hence the joinable check. The
        // stop has to come first, or the join would wait for a loop that nobody ends.
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // Sends one GET and polls until it is done. An empty range sends no Range header. On a timeout
    // the failure is recorded and the unfinished request is still returned.
    std::shared_ptr<HttpRequest> Fetch(const std::string& range) {
        auto request = std::make_shared<HttpRequest>(HttpMethod::Get,
                                                     "https://127.0.0.1:" + std::to_string(port_) + "/bundles/large.bin");
        if (!range.empty()) request->AddHeader("Range", range);
        request->SetTimeout(std::chrono::seconds(20));
        client_.Send(request);
        // This wait is longer than the request's own 20 seconds, so a request that runs into its
        // timeout can finish with an error before the loop gives up.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!request->IsDone() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(request->IsDone());
        return request;
    }

    testing_support::ScratchDir scratch_;
    std::string content_;
    platform::ManualClock clock_;
    game_server::web::Server server_{clock_};
    std::thread thread_;
    int port_ = 0;
    HttpClient client_;
};

// HTTP byte ranges include both ends, so 262000-1048700 is 786701 bytes. The file has 5242891
// bytes: "3000001-" therefore leaves 2242890, and "-1", which counts from the end, is the byte at
// offset 5242890. The whole file is fetched again last, through the same client, to show that the
// ranges before it left nothing behind.
TEST_F(TlsFileAnswersTest, ALargeFileGoesOutByteForByteWholeAndByRanges) {
    struct Case {
        const char* what;
        std::string range;
        int status;
        std::size_t first;
        std::size_t count;
    } cases[] = {
        {"whole", "", 200, 0, content_.size()},
        {"across pieces", "bytes=262000-1048700", 206, 262000, 1048700 - 262000 + 1},
        {"to the end", "bytes=3000001-", 206, 3000001, content_.size() - 3000001},
        {"one byte", "bytes=-1", 206, content_.size() - 1, 1},
        {"whole again", "", 200, 0, content_.size()},
    };
    for (const auto& c : cases) {
        const auto request = Fetch(c.range);
        ASSERT_FALSE(request->IsNetworkError()) << c.what << ": " << request->ErrorText();
        EXPECT_EQ(request->StatusCode(), c.status) << c.what;
        const std::string body(request->Body().begin(), request->Body().end());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary; the
        // message gives the received size instead.
        EXPECT_TRUE(body == content_.substr(c.first, c.count)) << c.what << ": " << body.size() << " bytes";
    }
}

}  // namespace
