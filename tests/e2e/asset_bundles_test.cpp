// Asset bundles for real: the bundle tool publishes versions into the demo
// server's bundle directory, the shell downloads the lists, preloads, loads
// an asset, and switches to a version the server's admin command announces
// while the shell runs.
#include <cstdlib>
#include <fstream>

#include "tests/e2e/end_to_end_fixture.h"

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
        ASSERT_NO_FATAL_FAILURE(Publish("main_assets", "1.0.0", "greeting.txt", "hello from the bundle"));
        ASSERT_NO_FATAL_FAILURE(Publish("sub_assets", "1.0.0", "sub.txt", "sub"));
        ASSERT_NO_FATAL_FAILURE(Publish("scenes", "1.0.0", "stage.scene", "velder-scene 1\nobject Ground\n"));
        EndToEndTest::SetUp();
    }
    std::vector<std::string> ExtraServerArguments() const override { return {"--bundle-dir", Published().string()}; }
    std::vector<std::string> ExtraShellArguments() const override {
        return {"--bundles", server_->Origin() + "/bundles/"};
    }

    std::filesystem::path Published() const { return scratch_ / "published"; }

    // One bundle "<identity>_bundle" holding one asset, built by the bundle
    // tool with the preload list "first_run".
    void Publish(const std::string& identity, const std::string& version, const std::string& asset,
                 const std::string& content) {
        const auto assets = scratch_ / ("assets_" + identity + "_" + version);
        std::filesystem::create_directories(assets / (identity + "_bundle"));
        std::ofstream(assets / (identity + "_bundle") / asset) << content;
        const std::string log = (scratch_ / "bundle_tool.txt").string();
        const std::string command = Quoted(VELDER_BUNDLES_BINARY) + " build " + Quoted(assets.string()) +
                                    " --identity " + identity + " --version " + version + " --out " +
                                    Quoted(Published().string()) + " --preload first_run --quiet > " + Quoted(log) +
                                    " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
};

TEST_F(AssetBundlesEndToEnd, TheShellPreloadsLoadsAndSwitchesToAVersionPublishedWhileItRuns) {
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
    shell_->Send("bundles download");
    ASSERT_FALSE(Await("bundles lists ListDownloaded").empty());
    shell_->Send("bundles preload url main_assets/Android/1.0.0/first_run.json");
    ASSERT_FALSE(Await("bundles preload-will main_assets_bundle").empty());
    ASSERT_FALSE(Await("bundles preload-progress 1.000").empty());
    ASSERT_FALSE(Await("bundles preloaded main_assets/Android/1.0.0/first_run.json").empty());
    shell_->Send("bundles load greeting.txt");
    ASSERT_FALSE(Await("bundles loaded greeting.txt platform.TextAsset hello from the bundle").empty());
    EXPECT_EQ(ShellCount("preload-bundle-failed"), 0u) << ShellContext();
    // The preload fetched the bundle once; the load took it from the cache.
    EXPECT_EQ(ServerCount("/main_assets/Android/1.0.0/main_assets_bundle -> 200"), 1u) << server_->Log();

    // A new version, published and announced while the shell runs; the next
    // answer under /tq_mirlo/ carries it.
    ASSERT_NO_FATAL_FAILURE(Publish("main_assets", "1.0.1", "greeting.txt", "hello from the new bundle"));
    const auto published = Admin({"publish-list", "main_assets", "1.0.1", "--bundle-dir", Published().string()});
    ASSERT_EQ(published.status, 0) << published.output;
    shell_->Send("info native_app/na_notice.php");
    ASSERT_FALSE(Await("bundles should-update UsingAssetsAreChanged proceed").empty());
    ASSERT_FALSE(Await("bundles updated ").empty());
    shell_->Send("bundles load greeting.txt");
    ASSERT_FALSE(Await("bundles loaded greeting.txt platform.TextAsset hello from the new bundle").empty());
    EXPECT_EQ(ServerCount("/main_assets/Android/1.0.1/main_assets_bundle -> 200"), 1u) << server_->Log();
    shell_->Send("bundles state");
    ASSERT_FALSE(Await("bundles list main_assets 1.0.1").empty());
    ASSERT_NO_FATAL_FAILURE(EndShell());
}

}  // namespace

}  // namespace e2e_tests
