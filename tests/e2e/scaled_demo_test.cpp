// `./dev demo --scale 2`: the whole demo story over HTTPS through nginx over
// two server processes on a PostgreSQL cluster of the run's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/server/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

TEST(ScaledDemoTest, TheDemoStoryRunsThroughTheBalancerOverTwoProcesses) {
    testing_support::ScratchDir scratch;
    server_testing::ChildProcess::Options options;
    options.log = scratch / "demo.log";
    const auto kept = scratch / "run";
    server_testing::ChildProcess demo({MIRLO_DEMO_BINARY, "--scale", "2", "--fps", "240", "--keep", kept.string()},
                                      options);
    const auto status = demo.Wait(std::chrono::seconds(150));
    std::ifstream in(options.log);
    const std::string story{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(status, 0) << story;
    EXPECT_NE(story.find("through nginx, round robin over 2 server processes on one PostgreSQL database"),
              std::string::npos)
        << story;
    // Over HTTPS: nginx holds the run's certificate, the shell trusts the run's CA.
    EXPECT_NE(story.find("serving https://127.0.0.1:"), std::string::npos) << story;
    EXPECT_NE(story.find("which the shell trusts through TLS_CA_FILE"), std::string::npos) << story;
    EXPECT_NE(story.find("nginx terminates TLS and passes plain HTTP to the server processes on loopback"),
              std::string::npos)
        << story;
    // A list published through the shared database is announced by whichever process answers.
    EXPECT_NE(story.find("\"welcome to mirlo: the winter festival has begun\""), std::string::npos) << story;
    EXPECT_NE(story.find("demo finished."), std::string::npos) << story;

    // nginx serves the published folder itself: every bundle, list and preload list came from
    // it, and no game server process was asked for one.
    EXPECT_NE(story.find("nginx serves the published bundles itself"), std::string::npos) << story;
    const auto read = [](const std::filesystem::path& file) {
        std::ifstream log(file);
        return std::string{std::istreambuf_iterator<char>(log), {}};
    };
    const std::string conf = read(kept / "nginx" / "nginx.conf");
    EXPECT_NE(conf.find(" ssl;"), std::string::npos) << "nginx listens for HTTPS only:\n" << conf;
    EXPECT_NE(conf.find("ssl_certificate " + (kept / "tls").string()), std::string::npos) << conf;
    const std::string bundleHost = read(kept / "nginx" / "bundle_host.log");
    EXPECT_NE(bundleHost.find("bundle host: GET /bundles/main_assets/Android/1.0.0/main_assets.json -> 200"),
              std::string::npos)
        << bundleHost;
    EXPECT_NE(bundleHost.find("/main_assets/Android/1.0.1/"), std::string::npos) << bundleHost;
    for (const char* server : {"server.log", "server_1.log"}) {
        const std::string log = read(kept / server);
        EXPECT_FALSE(log.empty()) << server;
        EXPECT_EQ(log.find("/bundles/"), std::string::npos) << server << ":\n" << log;
    }
}

}  // namespace
