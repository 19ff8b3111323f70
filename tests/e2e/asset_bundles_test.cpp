// Asset bundles for real: the bundle tool publishes versions into the demo
// server's bundle directory, the shell downloads the lists, preloads, loads
// an asset, and switches to a version the server's admin command announces
// while the shell runs; a preload cut off by the server's end continues the
// bundle where it stopped once the server is back.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include "tests/e2e/end_to_end_fixture.h"
#include "tests/server/support/child_process.h"
#include "tests/support/link_simulator.h"
#include "tests/support/test_certificates.h"

namespace e2e_tests {

namespace {

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class AssetBundlesEndToEnd : public EndToEndTest {
protected:
    void SetUp() override {
        // The default runtime manifest names these three lists.
        ASSERT_NO_FATAL_FAILURE(Publish("main_assets", "1.0.0", "greeting.txt", "hello from the bundle", MainExtra()));
        ASSERT_NO_FATAL_FAILURE(Publish("sub_assets", "1.0.0", "sub.txt", "sub"));
        ASSERT_NO_FATAL_FAILURE(Publish("scenes", "1.0.0", "stage.scene", "velder-scene 1\nobject Ground\n"));
        EndToEndTest::SetUp();
    }
    // A second asset of the first main bundle, as (name, content); none when the name is empty.
    virtual std::pair<std::string, std::string> MainExtra() const { return {}; }
    std::vector<std::string> ExtraServerArguments() const override { return {"--bundle-dir", Published().string()}; }
    std::vector<std::string> ExtraShellArguments() const override {
        return {"--bundles", server_->Origin() + "/bundles/"};
    }

    std::filesystem::path Published() const { return scratch_ / "published"; }

    // The lists, a preload, a load from the cache, then a version published and
    // announced while the shell runs, and the switch to it.
    void PreloadLoadAndSwitch(double seconds) {
        ASSERT_NO_FATAL_FAILURE(StartShell());
        ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
        shell_->Send("bundles download");
        ASSERT_FALSE(Await("bundles lists ListDownloaded", seconds).empty());
        shell_->Send("bundles preload url main_assets/Android/1.0.0/first_run.json");
        ASSERT_FALSE(Await("bundles preload-will main_assets_bundle", seconds).empty());
        ASSERT_FALSE(Await("bundles preload-progress 1.000", seconds).empty());
        ASSERT_FALSE(Await("bundles preloaded main_assets/Android/1.0.0/first_run.json", seconds).empty());
        shell_->Send("bundles load greeting.txt");
        ASSERT_FALSE(Await("bundles loaded greeting.txt platform.TextAsset hello from the bundle", seconds).empty());
        EXPECT_EQ(ShellCount("preload-bundle-failed"), 0u) << ShellContext();
        // The preload fetched the bundle once; the load took it from the cache.
        EXPECT_EQ(ServerCount("/main_assets/Android/1.0.0/main_assets_bundle -> 200"), 1u) << server_->Log();

        // A new version, published and announced while the shell runs; the next
        // answer under /tq_mirlo/ carries it.
        ASSERT_NO_FATAL_FAILURE(Publish("main_assets", "1.0.1", "greeting.txt", "hello from the new bundle"));
        const auto published = Admin({"publish-list", "main_assets", "1.0.1", "--bundle-dir", Published().string()});
        ASSERT_EQ(published.status, 0) << published.output;
        shell_->Send("info native_app/na_notice.php");
        ASSERT_FALSE(Await("bundles should-update UsingAssetsAreChanged proceed", seconds).empty());
        ASSERT_FALSE(Await("bundles updated ", seconds).empty());
        shell_->Send("bundles load greeting.txt");
        ASSERT_FALSE(Await("bundles loaded greeting.txt platform.TextAsset hello from the new bundle", seconds).empty());
        // The new version came as a patch from the one the cache held: the whole bundle was not fetched.
        EXPECT_EQ(ServerCount("/main_assets/Android/1.0.1/_patches/main_assets_bundle."), 1u) << server_->Log();
        EXPECT_EQ(ServerCount("/main_assets/Android/1.0.1/main_assets_bundle -> 200"), 0u) << server_->Log();
        shell_->Send("bundles state");
        ASSERT_FALSE(Await("bundles list main_assets 1.0.1", seconds).empty());
        ASSERT_NO_FATAL_FAILURE(EndShell());
    }

    // One bundle "<identity>_bundle" holding one asset, built by the bundle
    // tool with the preload list "first_run".
    void Publish(const std::string& identity, const std::string& version, const std::string& asset,
                 const std::string& content, const std::pair<std::string, std::string>& extra = {}) {
        const auto assets = scratch_ / ("assets_" + identity + "_" + version);
        std::filesystem::create_directories(assets / (identity + "_bundle"));
        std::ofstream(assets / (identity + "_bundle") / asset) << content;
        if (!extra.first.empty()) std::ofstream(assets / (identity + "_bundle") / extra.first, std::ios::binary) << extra.second;
        const std::string log = (scratch_ / "bundle_tool.txt").string();
        const std::string command = Quoted(VELDER_BUNDLES_BINARY) + " build " + Quoted(assets.string()) +
                                    " --identity " + identity + " --version " + version + " --out " +
                                    Quoted(Published().string()) + " --preload first_run --quiet > " + Quoted(log) +
                                    " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
};

TEST_F(AssetBundlesEndToEnd, TheShellPreloadsLoadsAndSwitchesToAVersionPublishedWhileItRuns) {
    ASSERT_NO_FATAL_FAILURE(PreloadLoadAndSwitch(20));
}

// The same over a phone network between the shell and the server (the lists,
// the bundles and the announcement all cross it).
class AssetBundlesOverASlowLink : public AssetBundlesEndToEnd {
protected:
    AssetBundlesOverASlowLink()
        : serverPort_(server_testing::FreeLoopbackPort()), link_(serverPort_, testing_support::PhoneNetwork()) {}
    void AdjustServer(mirlo_demo::GameServerProcess::Options& options) override {
        options.port = serverPort_;
        options.publicPort = link_.Port();
    }
    std::uint16_t serverPort_;
    testing_support::LinkSimulator link_;
};

TEST_F(AssetBundlesOverASlowLink, TheShellPreloadsLoadsAndSwitchesToAVersionPublishedWhileItRuns) {
    ASSERT_NO_FATAL_FAILURE(PreloadLoadAndSwitch(60));
    EXPECT_GT(link_.BytesToClient(), 0u) << "the shell reached the server only through the link";
}

// The same over HTTPS: the demo server serves TLS with a certificate of a CA
// made for the test, which the shell trusts through its deployment setting.
class AssetBundlesOverASlowLinkAndHttps : public AssetBundlesOverASlowLink {
protected:
    void AdjustServer(mirlo_demo::GameServerProcess::Options& options) override {
        AssetBundlesOverASlowLink::AdjustServer(options);
        const auto made = testing_support::MakeTestCertificates(scratch_ / "tls", "game");
        options.tlsCertificate = made.serverCertificate;
        options.tlsKey = made.serverKey;
        options.tlsCaFile = made.caCertificate;
    }
};

TEST_F(AssetBundlesOverASlowLinkAndHttps, TheShellPreloadsLoadsAndSwitchesToAVersionPublishedWhileItRuns) {
    ASSERT_TRUE(server_->BaseUrl().starts_with("https://")) << server_->BaseUrl();
    ASSERT_NO_FATAL_FAILURE(PreloadLoadAndSwitch(60));
    EXPECT_GT(link_.BytesToClient(), 0u) << "the shell reached the server only through the link";
}

// Over the phone network with a small stall limit: a bundle of about 1 MiB
// takes seconds at 2 Mbit/s, many times the limit, and is not ended by it,
// since bytes keep coming; a link that goes silent (connections open, not a
// byte passing) ends the download as a network failure after the limit.
class AssetBundlesOverASlowLinkWithAStallLimit : public AssetBundlesOverASlowLink {
protected:
    static constexpr std::size_t kLargeBytes = 1024 * 1024;
    static constexpr const char* kStallLimitSec = "1";

    std::pair<std::string, std::string> MainExtra() const override {
        std::mt19937 random(23);
        std::string bytes(kLargeBytes, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        return {"large.bin", bytes};
    }
    std::map<std::string, std::string> ExtraShellEnvironment() const override {
        return {{"VELDER_STALL_LIMIT_SEC", kStallLimitSec}};
    }

    static constexpr const char* kPreload = "bundles preload url main_assets/Android/1.0.0/first_run.json";

    void StartWithTheLists() {
        ASSERT_NO_FATAL_FAILURE(StartShell());
        ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
        shell_->Send("bundles download");
        ASSERT_FALSE(Await("bundles lists ListDownloaded", 30).empty());
    }
};

TEST_F(AssetBundlesOverASlowLinkWithAStallLimit, ADownloadThatKeepsMovingIsNotEndedByTheLimit) {
    ASSERT_NO_FATAL_FAILURE(StartWithTheLists());
    shell_->Send(kPreload);
    ASSERT_FALSE(Await("bundles preload-will main_assets_bundle", 30).empty());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_FALSE(Await("bundles preloaded main_assets/Android/1.0.0/first_run.json", 40).empty());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(ShellCount("preload-bundle-failed"), 0u) << ShellContext();
    EXPECT_EQ(ShellCount("stalled"), 0u) << ShellContext();
    // 1 MiB at 2 Mbit/s: over 4 s, four times the limit.
    EXPECT_GE(took, std::chrono::seconds(3)) << "the download lasted several stall limits";
    shell_->Send("bundles load large.bin");
    ASSERT_FALSE(Await("bundles loaded large.bin platform.BytesAsset " + std::to_string(kLargeBytes) + " bytes", 30).empty());
    EXPECT_EQ(ServerCount("main_assets_bundle -> 200"), 1u) << server_->Log();
    ASSERT_NO_FATAL_FAILURE(EndShell());
}

TEST_F(AssetBundlesOverASlowLinkWithAStallLimit, ALinkThatGoesSilentEndsTheDownloadAfterTheLimit) {
    ASSERT_NO_FATAL_FAILURE(StartWithTheLists());
    const auto before = link_.BytesDeliveredToClient();
    shell_->Send(kPreload);
    ASSERT_FALSE(Await("bundles preload-will main_assets_bundle", 30).empty());
    // A quarter of the bundle is through; then the link passes nothing more.
    ASSERT_TRUE(shell_->RunUntil([&] { return link_.BytesDeliveredToClient() >= before + kLargeBytes / 4; }, 30))
        << ShellContext();
    link_.SetStalled(true);
    const auto silent = std::chrono::steady_clock::now();
    ASSERT_FALSE(Await("bundles preload-bundle-failed main_assets_bundle DownloadFailed failed to download "
                       "AssetBundle. code:0 reason:stalled: no data for " + std::string(kStallLimitSec) + " s", 20)
                     .empty());
    const auto took = std::chrono::steady_clock::now() - silent;
    ASSERT_FALSE(Await("bundles preloaded main_assets/Android/1.0.0/first_run.json", 20).empty());
    EXPECT_GE(took, std::chrono::milliseconds(900)) << "not before the limit";
    EXPECT_LT(took, std::chrono::seconds(10));

    // The link speaks again: the next preload brings the rest of the bundle, and it loads.
    link_.SetStalled(false);
    shell_->Send(kPreload);
    ASSERT_FALSE(Await("bundles preload-will main_assets_bundle", 30).empty());
    ASSERT_FALSE(Await("bundles preloaded main_assets/Android/1.0.0/first_run.json", 40).empty());
    EXPECT_EQ(ShellCount("preload-bundle-failed"), 1u) << ShellContext();
    // It went on from the bytes the stalled download had kept.
    EXPECT_EQ(ServerCount("main_assets_bundle -> 206"), 1u) << server_->Log();
    EXPECT_EQ(ServerCount("main_assets_bundle -> 200"), 1u) << server_->Log();
    shell_->Send("bundles load large.bin");
    ASSERT_FALSE(Await("bundles loaded large.bin platform.BytesAsset " + std::to_string(kLargeBytes) + " bytes", 30).empty());
    ASSERT_NO_FATAL_FAILURE(EndShell());
}

// The server stalls every bundle answer after kStallBytes (and says so in its
// log) until it is killed; the first main bundle is larger than that.
class AssetBundlesResumeEndToEnd : public AssetBundlesEndToEnd {
protected:
    static constexpr std::size_t kStallBytes = 512 * 1024;
    static constexpr std::size_t kLargeBytes = 2 * 1024 * 1024;

    std::pair<std::string, std::string> MainExtra() const override {
        std::mt19937 random(19);
        std::string bytes(kLargeBytes, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        return {"large.bin", bytes};
    }
    std::vector<std::string> ExtraServerArguments() const override {
        auto arguments = AssetBundlesEndToEnd::ExtraServerArguments();
        arguments.insert(arguments.end(), {"--stall-bundles-after", std::to_string(kStallBytes)});
        return arguments;
    }

    // The whole first line of the server's log that contains `text`.
    std::string ServerLineText(const std::string& text) const {
        const std::string log = server_->Log();
        const auto at = log.find(text);
        if (at == std::string::npos) return {};
        const auto begin = log.rfind('\n', at);
        const auto end = log.find('\n', at);
        return log.substr(begin == std::string::npos ? 0 : begin + 1, end == std::string::npos ? std::string::npos : end - (begin == std::string::npos ? 0 : begin + 1));
    }

    // The server killed in the middle of what it does and started again on
    // its data directory, port and bundle directory, without the fault mode.
    void RestartServerWithoutStalls() {
        server_->Kill();
        auto options = server_->Settings();
        options.reset = false;
        options.port = server_->Port();
        auto& arguments = options.extraArguments;
        const auto stall = std::find(arguments.begin(), arguments.end(), "--stall-bundles-after");
        ASSERT_NE(stall, arguments.end());
        arguments.erase(stall, stall + 2);
        server_.reset();
        auto started = mirlo_demo::GameServerProcess::Start(options);
        if (auto* error = std::get_if<std::string>(&started)) GTEST_FAIL() << *error;
        server_.emplace(std::move(std::get<mirlo_demo::GameServerProcess>(started)));
    }
};

TEST_F(AssetBundlesResumeEndToEnd, APreloadCutOffByTheServersEndContinuesTheBundleWhereItStoppedWhenTheServerIsBack) {
    const std::string preload = "bundles preload url main_assets/Android/1.0.0/first_run.json";
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
    shell_->Send("bundles download");
    ASSERT_FALSE(Await("bundles lists ListDownloaded").empty());
    shell_->Send(preload);
    ASSERT_FALSE(Await("bundles preload-will main_assets_bundle").empty());
    const std::string stalled = "server: fault: bundle answer stalled after " + std::to_string(kStallBytes) + " of ";
    ASSERT_NO_FATAL_FAILURE(AwaitServer(stalled));
    // "... stalled after N of SIZE bytes: PATH": the bundle's size and path.
    const std::string line = ServerLineText(stalled);
    const auto of = line.find(stalled) + stalled.size();
    const auto colon = line.find(" bytes: ", of);
    ASSERT_NE(colon, std::string::npos) << line;
    const std::uint64_t size = std::stoull(line.substr(of, colon - of));
    const std::string path = line.substr(colon + 8);
    ASSERT_TRUE(path.ends_with("/main_assets/Android/1.0.0/main_assets_bundle")) << line;
    ASSERT_GT(size, kLargeBytes) << line;

    // The server goes away half way through the bundle: the run reports the
    // bundle and still ends.
    ASSERT_NO_FATAL_FAILURE(RestartServerWithoutStalls());
    ASSERT_FALSE(Await("bundles preload-bundle-failed main_assets_bundle ").empty());
    ASSERT_FALSE(Await("bundles preloaded main_assets/Android/1.0.0/first_run.json").empty());
    // The failed bundle does not advance the progress; the run's end takes it to 1.
    EXPECT_EQ(ShellCount("bundles preload-progress"), 1u) << ShellContext();
    EXPECT_EQ(ShellCount("bundles preload-progress 1.000"), 1u) << ShellContext();

    // Back: the next preload asks only for the bytes after those it kept.
    const std::size_t failuresBefore = ShellCount("preload-bundle-failed");
    shell_->Send(preload);
    ASSERT_FALSE(Await("bundles preload-will main_assets_bundle").empty());
    ASSERT_FALSE(Await("bundles preload-progress 1.000").empty());
    ASSERT_FALSE(Await("bundles preloaded main_assets/Android/1.0.0/first_run.json").empty());
    EXPECT_EQ(ShellCount("preload-bundle-failed"), failuresBefore) << ShellContext();
    const std::string resumed = "server: bundle range " + std::to_string(kStallBytes) + "-" + std::to_string(size - 1) +
                                "/" + std::to_string(size) + ": " + path;
    EXPECT_EQ(ServerCount(resumed), 1u) << "the server continued the bundle where it stopped\n" << server_->Log();
    EXPECT_EQ(ServerCount("main_assets_bundle -> 206"), 1u) << server_->Log();
    EXPECT_EQ(ServerCount("main_assets_bundle -> 200"), 1u) << "only the stalled answer sent the bundle from its start\n"
                                                             << server_->Log();

    // The continued bundle is whole: it passed its CRC check and its assets load from the cache.
    shell_->Send("bundles load large.bin");
    ASSERT_FALSE(Await("bundles loaded large.bin platform.BytesAsset " + std::to_string(kLargeBytes) + " bytes").empty());
    shell_->Send("bundles load greeting.txt");
    ASSERT_FALSE(Await("bundles loaded greeting.txt platform.TextAsset hello from the bundle").empty());
    EXPECT_EQ(ServerCount("main_assets_bundle -> "), 2u) << server_->Log();
    ASSERT_NO_FATAL_FAILURE(EndShell());
}

}  // namespace

}  // namespace e2e_tests
