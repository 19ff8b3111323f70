// A preload (its list fetched too) and a bundle download through the loader
// from nginx over TLS, with HTTP/2 offered in the handshake and without:
// both complete; on HTTP/2 the parallel downloads share one connection.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/asset_bundles/preloader/asset_bundle_preloader.h"
#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/tasks/frame_task_runner.h"
#include "platform/worker/worker_pool.h"
#include "tests/server/support/tls_nginx.h"
#include "tests/support/frame_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_certificates.h"

namespace {

using VelderFramework::AssetBundleInfo;
using VelderFramework::AssetBundleList;
using VelderFramework::AssetBundleLoader;
using VelderFramework::AssetBundleLoadError;
using VelderFramework::AssetBundlePreloader;
using VelderFramework::PreloadList;
using VelderFramework::VelderStatus;

constexpr int kPreloaded = 6;

class PreloadHttpVersions : public testing::TestWithParam<bool> {
protected:
    PreloadHttpVersions() { cache.WaitUntilReady(); }

    void SetUp() override {
        const auto certificates = testing_support::MakeTestCertificates(dir.Path() / "tls", "host");
        const auto folder = dir.Path() / "published";
        std::filesystem::create_directories(folder / "main");
        std::vector<AssetBundleInfo> bundles;
        std::vector<std::string> preloaded;
        for (int i = 0; i <= kPreloaded; ++i) {
            const std::string name = "b" + std::to_string(i);
            platform::BundleArchiveWriter writer;
            writer.AddText("greeting-" + name, "hello from " + name);
            // Some weight, so that the downloads overlap.
            writer.AddText("filler-" + name, std::string(64 * 1024, static_cast<char>('a' + i)));
            const auto bytes = writer.Build();
            std::ofstream(folder / "main" / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            bundles.push_back(AssetBundleInfo{name, {"greeting-" + name, "filler-" + name}, {},
                                              platform::BundleCrc::Of(bytes), std::string(32, 'a'),
                                              static_cast<std::int64_t>(bytes.size())});
            if (i < kPreloaded) preloaded.push_back(name);
        }
        std::ofstream(folder / "preload.json") << VelderFramework::ToJson(PreloadList("p", preloaded));

        server_testing::TlsNginx::Options options;
        options.directory = dir.Path() / "nginx";
        options.certificate = certificates.serverCertificate;
        options.key = certificates.serverKey;
        options.http2 = GetParam();
        options.folder = folder;
        nginx = std::make_unique<server_testing::TlsNginx>(std::move(options));
        http.SetTlsTrust(platform::TlsTrust{certificates.caCertificate});
        // The list's host is read as the list is taken: nginx runs by then.
        loader.UpdateAssetBundleList(AssetBundleList("main", "Android", "1", std::move(bundles)));
    }

    bool RunUntilSettled() {
        return testing_support::RunFramesUntil(
            [this] {
                runner.RunFrame();
                engine.RunFrame();
            },
            [this] { return runner.RunningCount() == 0; });
    }

    testing_support::ScratchDir dir;
    testing_support::LogCapture log;
    platform::ManualClock clock;
    platform::Engine engine{clock};
    platform::WorkerPool workers{2};
    platform::HttpClient http;
    std::unique_ptr<server_testing::TlsNginx> nginx;
    platform::BundleStorageCache cache{dir / "cache", workers};
    platform::FrameTaskRunner runner{clock};
    AssetBundleLoader loader{[this](const std::string& identity) { return nginx->Url("/" + identity + "/"); },
                             nullptr, nullptr, AssetBundleLoader::Services{cache, http, clock, engine}};
    AssetBundlePreloader preloader{nullptr, nullptr, clock, http};
};

TEST_P(PreloadHttpVersions, APreloadAndABundleDownloadComplete) {
    int done = 0;
    std::vector<std::string> failures;
    runner.Start(preloader.Preload(
        &loader, nginx->Url("/preload.json"),
        [](const std::vector<std::string>&, std::function<void()> proceed, std::function<void()>) { proceed(); },
        [](double) {}, [&] { ++done; },
        [&](int code, const std::string& reason, VelderStatus) {
            failures.push_back("run " + std::to_string(code) + " " + reason);
        },
        [&](const std::string& name, AssetBundleLoadError, const std::string& reason, VelderStatus) {
            failures.push_back(name + " " + reason);
        },
        4, 30.0));
    ASSERT_TRUE(RunUntilSettled());
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(failures.empty()) << failures.front();
    for (int i = 0; i < kPreloaded; ++i) EXPECT_TRUE(loader.IsAssetBundleCachedOnStorage("b" + std::to_string(i)));

    // The one bundle left out of the preload comes with its first use.
    std::vector<std::string> texts;
    const std::string last = "b" + std::to_string(kPreloaded);
    runner.Start(loader.LoadAsset<platform::TextAsset>(
        "greeting-" + last,
        [&](const std::string&, std::shared_ptr<platform::TextAsset> asset) { texts.push_back(asset->Text()); },
        [&](const std::string&, AssetBundleLoadError, const std::string& reason, VelderStatus) {
            failures.push_back(reason);
        }));
    ASSERT_TRUE(RunUntilSettled());
    EXPECT_EQ(texts, std::vector<std::string>{"hello from " + last});
    EXPECT_TRUE(failures.empty()) << failures.front();

    const auto answers = nginx->WaitForAnswers(kPreloaded + 2);
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kPreloaded + 2));  // the list, the bundles
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.status, 200) << answer.path;
        EXPECT_EQ(answer.protocol, GetParam() ? "HTTP/2.0" : "HTTP/1.1");
    }
    // Four at a time: as streams of one connection on HTTP/2, over several connections on HTTP/1.1.
    if (GetParam()) {
        EXPECT_EQ(server_testing::ConnectionsUsed(answers), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, PreloadHttpVersions, testing::Bool(),
                         [](const auto& param) { return std::string(param.param ? "Http2" : "Http11"); });

}  // namespace
