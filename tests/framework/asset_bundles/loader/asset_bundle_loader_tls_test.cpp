// Bundle downloads over HTTPS: a bundle host whose certificate the client's
// CA setting vouches for is loaded from; one it does not is a network failure.
#include "framework/asset_bundles/loader/asset_bundle_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/tasks/frame_task_runner.h"
#include "platform/worker/worker_pool.h"
#include "server/http/web_server.h"
#include "tests/support/frame_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_certificates.h"

namespace {

using VelderFramework::AssetBundleInfo;
using VelderFramework::AssetBundleList;
using VelderFramework::AssetBundleLoader;
using VelderFramework::AssetBundleLoadError;

class LoaderTlsTest : public testing::Test {
protected:
    void SetUp() override {
        cache.WaitUntilReady();
        ours = testing_support::MakeTestCertificates(dir / "tls", "ours");
        platform::BundleArchiveWriter writer;
        writer.AddText("greeting", "hello over tls");
        bundle = writer.Build();
        https.set_tls(game_server::web::TlsFiles{ours.serverCertificate, ours.serverKey});
        https.Get("/main/b1", [this](const game_server::web::Request&, game_server::web::Response& response) {
            response.set_content(std::string(bundle.begin(), bundle.end()), "application/octet-stream");
        });
        port = https.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        serving = std::thread([this] { https.listen_after_bind(); });
        loader.UpdateAssetBundleList(AssetBundleList(
            "main", "android", "1",
            {AssetBundleInfo{"b1", {"greeting"}, {}, platform::BundleCrc::Of(bundle), std::string(32, 'a'),
                             static_cast<std::int64_t>(bundle.size())}}));
    }
    void TearDown() override {
        https.stop();
        if (serving.joinable()) serving.join();
    }
    void Load() {
        runner.Start(loader.LoadAsset<platform::TextAsset>(
            "greeting", [this](const std::string&, std::shared_ptr<platform::TextAsset> asset) { texts.push_back(asset->Text()); },
            [this](const std::string&, AssetBundleLoadError error, const std::string& reason, VelderFramework::VelderStatus) {
                failures.emplace_back(error, reason);
            }));
        ASSERT_TRUE(testing_support::RunFramesUntil(
            [this] {
                runner.RunFrame();
                engine.RunFrame();
            },
            [this] { return runner.RunningCount() == 0; }));
    }

    testing_support::ScratchDir dir;
    testing_support::LogCapture log;
    testing_support::TestCertificates ours;
    std::vector<std::uint8_t> bundle;
    platform::ManualClock clock;
    platform::Engine engine{clock};
    platform::WorkerPool workers{2};
    platform::HttpClient http;
    platform::ManualClock serverClock;
    game_server::web::Server https{serverClock};
    std::thread serving;
    int port = 0;
    platform::BundleStorageCache cache{dir / "cache", workers};
    platform::FrameTaskRunner runner{clock};
    AssetBundleLoader loader{
        [this](const std::string& identity) { return "https://127.0.0.1:" + std::to_string(port) + "/" + identity + "/"; },
        nullptr, nullptr, AssetBundleLoader::Services{cache, http, clock, engine}};
    std::vector<std::string> texts;
    std::vector<std::pair<AssetBundleLoadError, std::string>> failures;
};

TEST_F(LoaderTlsTest, ABundleHostTheCaSettingVouchesForIsLoadedFrom) {
    http.SetTlsTrust(platform::TlsTrust{ours.caCertificate});
    Load();
    EXPECT_EQ(texts, std::vector<std::string>{"hello over tls"});
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(loader.IsAssetBundleCachedOnStorage("b1"));
}

TEST_F(LoaderTlsTest, ABundleHostWithAnUntrustedCertificateFailsItsDownloadAndNothingIsStored) {
    const auto other = testing_support::MakeTestCertificates(dir / "tls", "other");
    http.SetTlsTrust(platform::TlsTrust{other.caCertificate});
    Load();
    EXPECT_TRUE(texts.empty());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, AssetBundleLoadError::DownloadFailed);
    EXPECT_NE(failures[0].second.find("certificate"), std::string::npos) << failures[0].second;
    EXPECT_FALSE(loader.IsAssetBundleCachedOnStorage("b1"));
}

}  // namespace
