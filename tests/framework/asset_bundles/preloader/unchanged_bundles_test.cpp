// A new list version in which one of three bundles changed: after the switch
// the unchanged bundles count as cached, and a preload fetches only the
// changed one.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/asset_bundles/preloader/asset_bundle_preloader.h"
#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/bundle_patch_index.h"
#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/tasks/frame_task_runner.h"
#include "platform/worker/worker_pool.h"
#include "tests/support/frame_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

namespace {

using VelderFramework::AssetBundleInfo;
using VelderFramework::AssetBundleList;
using VelderFramework::AssetBundleLoader;
using VelderFramework::AssetBundlePreloader;
using VelderFramework::PreloadList;
using testing_support::TestResponse;

// The loopback host publishes list "main" version by version under
// /main/<version>/, as the bundle tool lays it out; the framework's switch
// (a new list, then the cache told which bundles the lists hold) is done as
// the framework object does it.
class UnchangedBundlesTest : public testing::Test {
protected:
    UnchangedBundlesTest() { cache.WaitUntilReady(); }

    // Publishes a bundle of one text asset; the version hash follows its bytes, as the tool's does.
    AssetBundleInfo Publish(const std::string& version, const std::string& name, const std::string& text) {
        platform::BundleArchiveWriter writer;
        writer.AddText(name + ".txt", text);
        const auto bytes = writer.Build();
        server.Respond("GET", "/main/" + version + "/" + name,
                       TestResponse::Text(200, std::string(bytes.begin(), bytes.end())));
        const std::uint32_t crc = platform::BundleCrc::Of(bytes);
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", crc);
        return AssetBundleInfo{name, {name + ".txt"}, {}, crc, std::string(24, '0') + digits,
                               static_cast<std::int64_t>(bytes.size())};
    }
    std::vector<AssetBundleInfo> PublishVersion(const std::string& version, const std::string& greeting) {
        return {Publish(version, "greeting", greeting), Publish(version, "music", std::string(5000, 'm')),
                Publish(version, "pictures", std::string(7000, 'p'))};
    }
    void SwitchTo(const std::string& version, std::vector<AssetBundleInfo> bundles) {
        current = version;
        loader.UpdateAssetBundleList(AssetBundleList("main", "Android", version, std::move(bundles)));
        cache.SetProtected(loader.HeldBundleKeys());
    }
    void Preload(std::vector<std::string> names) {
        asked.clear();
        runner.Start(preloader.Preload(
            &loader, std::optional(PreloadList("p", std::move(names))),
            [this](const std::vector<std::string>& willLoad, std::function<void()> proceed, std::function<void()>) {
                asked = willLoad;
                proceed();
            },
            [](double) {}, [this] { ++done; }, [](int, const std::string&, VelderFramework::VelderStatus) {},
            [this](const std::string& name, VelderFramework::AssetBundleLoadError, const std::string&,
                   VelderFramework::VelderStatus) { failed.push_back(name); }));
        ASSERT_TRUE(testing_support::RunFramesUntil(
            [this] {
                runner.RunFrame();
                engine.RunFrame();
            },
            [this] { return runner.RunningCount() == 0; }));
    }
    // Bundles asked for under a version's folder (the patch index a device
    // with an older version asks first is no bundle).
    std::size_t Fetched(const std::string& version) const {
        std::size_t count = 0;
        for (const auto& request : server.Received())
            count += request.path.starts_with("/main/" + version + "/") &&
                     !request.path.ends_with(platform::BundlePatchIndex::kFileName);
        return count;
    }

    testing_support::ScratchDir dir;
    testing_support::LogCapture log;
    platform::ManualClock clock;
    platform::Engine engine{clock};
    platform::WorkerPool workers{2};
    platform::HttpClient http;
    testing_support::TestHttpServer server;
    platform::BundleStorageCache cache{dir / "cache", workers};
    platform::FrameTaskRunner runner{clock};
    std::string current;
    AssetBundleLoader loader{[this](const std::string& identity) { return server.Url("/" + identity + "/" + current + "/"); },
                             nullptr, nullptr, AssetBundleLoader::Services{cache, http, clock, engine}};
    AssetBundlePreloader preloader{nullptr, nullptr, clock, http};
    std::vector<std::string> asked;
    std::vector<std::string> failed;
    int done = 0;
};

TEST_F(UnchangedBundlesTest, AfterTheSwitchAndAPreloadExactlyTheChangedBundleWasFetched) {
    SwitchTo("1.0.0", PublishVersion("1.0.0", "welcome"));
    Preload({"greeting", "music", "pictures"});
    ASSERT_EQ(asked.size(), 3u);
    ASSERT_EQ(Fetched("1.0.0"), 3u);

    SwitchTo("1.0.1", PublishVersion("1.0.1", "welcome: the festival has begun"));
    // Held under the old URLs with the same hash, CRC and size: cached, as the filter sees it.
    EXPECT_FALSE(loader.IsAssetBundleCachedOnStorage("greeting"));
    EXPECT_TRUE(loader.IsAssetBundleCachedOnStorage("music"));
    EXPECT_TRUE(loader.IsAssetBundleCachedOnStorage("pictures"));

    Preload({"greeting", "music", "pictures"});
    EXPECT_EQ(asked, std::vector<std::string>{"greeting"});
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(done, 2);
    EXPECT_EQ(Fetched("1.0.1"), 1u) << "only the changed bundle goes over the wire";

    // Loading the unchanged ones makes their entries from the held bytes, with no network.
    std::vector<std::string> loaded;
    for (const std::string name : {"music", "pictures", "greeting"})
        runner.Start(loader.LoadAsset<platform::Asset>(
            name + ".txt", [&](const std::string& asset, std::shared_ptr<platform::Asset>) { loaded.push_back(asset); },
            [](const std::string&, VelderFramework::AssetBundleLoadError, const std::string&,
               VelderFramework::VelderStatus) {}));
    ASSERT_TRUE(testing_support::RunFramesUntil(
        [this] {
            runner.RunFrame();
            engine.RunFrame();
        },
        [this] { return runner.RunningCount() == 0; }));
    EXPECT_EQ(loaded.size(), 3u);
    EXPECT_EQ(Fetched("1.0.1"), 1u);
    EXPECT_TRUE(cache.HoldsEntry(server.Url("/main/1.0.1/music"), AssetBundleLoader::ParseHash(
                                                                       loader.AssetBundleInfoFromBundleName("music").hash)));
}

}  // namespace
