// Bytes on the wire for a list update in which 1 of 10 bundles changed,
// against the changed bundle's own size (goal: at most 1.05). Version 1.0.0
// is preloaded into an emptied storage cache, then the loader switches to
// 1.0.1 (the framework's switch: the new list, then the cache told which
// bundles the lists hold) and preloads every bundle again; the loopback file
// server counts the bytes of the files it sends (bodies: status lines and
// header fields, some 200 bytes an answer, are left out). A whole download
// of the new version would cost about 10 times the changed bundle.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bundles/bundle_file_server.h"
#include "bench/support/ratio_reporter.h"
#include "framework/asset_bundles/loader/asset_bundle_loader.h"
#include "framework/asset_bundles/preloader/asset_bundle_preloader.h"
#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/bundle_storage_cache.h"
#include "platform/clock/system_clock.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/storage/atomic_file.h"
#include "platform/tasks/frame_task_runner.h"
#include "platform/worker/worker_pool.h"

namespace bundles_bench {
namespace {

using bench_support::Goal;
using VelderFramework::AssetBundleInfo;
using VelderFramework::AssetBundleList;
using VelderFramework::AssetBundleLoader;
using VelderFramework::AssetBundlePreloader;
using VelderFramework::PreloadList;
using Clock = std::chrono::steady_clock;

constexpr int kBundles = 10;
constexpr int kChanged = 3;
constexpr std::size_t kAssetBytes = 512u << 10;
constexpr const char* kIdentity = "update";
constexpr std::chrono::seconds kRunLimit{60};

// One bundle of one incompressible asset; its version hash follows its bytes, as the bundle tool's does.
AssetBundleInfo Publish(const std::filesystem::path& folder, const std::string& name, std::uint32_t seed) {
    std::vector<std::uint8_t> payload(kAssetBytes);
    for (auto& byte : payload) byte = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    platform::BundleArchiveWriter writer;
    writer.AddBytes(name + "_payload", payload);
    const auto archive = writer.Build();
    if (!platform::WriteFileAtomically(folder / name, archive)) throw std::runtime_error("cannot write " + name);
    const std::uint32_t crc = platform::BundleCrc::Of(archive);
    char hash[33];
    std::snprintf(hash, sizeof hash, "%024x%08x", seed, crc);
    return AssetBundleInfo{name, {name + "_payload"}, {}, crc, hash, static_cast<std::int64_t>(archive.size())};
}

struct World {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velder-update-bench-" + std::to_string(::getpid()));
    AssetBundleList first;
    AssetBundleList second;
    std::unique_ptr<BundleFileServer> server;

    World() {
        for (const char* version : {"1.0.0", "1.0.1"}) {
            const auto folder = dir / "host" / kIdentity / "Android" / version;
            std::filesystem::create_directories(folder);
            AssetBundleList list(kIdentity, "Android", version, {});
            for (int i = 0; i < kBundles; ++i) {
                const bool changes = i == kChanged && std::string(version) == "1.0.1";
                list.assetBundles.push_back(
                    Publish(folder, std::string(kIdentity) + "_" + std::to_string(i), 1000u + (changes ? 77u : 0u) + i));
            }
            (std::string(version) == "1.0.0" ? first : second) = std::move(list);
        }
        server = std::make_unique<BundleFileServer>(dir / "host", 16);
    }
    ~World() {
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

World* world = nullptr;

// The framework's side on the system clock: a storage cache emptied before
// the run, the loader, the preloader, frames back to back.
struct Updating {
    platform::SystemClock clock;
    platform::Engine engine{clock};
    platform::WorkerPool workers{2};
    platform::HttpClient http;
    platform::BundleStorageCache cache;
    platform::FrameTaskRunner runner{clock};
    std::string version;
    AssetBundleLoader loader;
    AssetBundlePreloader preloader{nullptr, nullptr, clock, http};
    int failures = 0;

    Updating()
        : cache(world->dir / "cache", workers),
          loader([this](const std::string& identity) { return world->server->Url(identity + "/Android/" + version + "/"); },
                 nullptr, nullptr, AssetBundleLoader::Services{cache, http, clock, engine}) {
        cache.WaitUntilReady();
        cache.ClearAll();
    }
    ~Updating() { workers.WaitIdle(); }

    void SwitchTo(const AssetBundleList& list) {
        version = list.version;
        loader.UpdateAssetBundleList(list);
        cache.SetProtected(loader.HeldBundleKeys());
    }
    // Preloads every bundle of the list in use, 4 at a time; false when it did not end in time.
    bool PreloadAll(const AssetBundleList& list) {
        bool done = false;
        runner.Start(preloader.Preload(
            &loader, std::optional(PreloadList("all", list)),
            [](const std::vector<std::string>&, std::function<void()> proceed, std::function<void()>) { proceed(); },
            [](double) {}, [&] { done = true; }, [this](int, const std::string&, VelderFramework::VelderStatus) { ++failures; },
            [this](const std::string&, VelderFramework::AssetBundleLoadError, const std::string&,
                   VelderFramework::VelderStatus) { ++failures; },
            4));
        const auto limit = Clock::now() + kRunLimit;
        while (!done && Clock::now() < limit) {
            runner.RunFrame();
            engine.RunFrame();
        }
        return done && failures == 0;
    }
};

void BM_UpdateOneOfTenChanged(benchmark::State& state) {
    const auto changedBytes = static_cast<double>(world->second.assetBundles[kChanged].size);
    for (auto _ : state) {
        Updating run;
        run.SwitchTo(world->first);
        if (!run.PreloadAll(world->first)) state.SkipWithError("the first install did not complete");
        const auto before = world->server->BytesSent();
        const auto begin = Clock::now();
        run.SwitchTo(world->second);
        if (!run.PreloadAll(world->second)) state.SkipWithError("the update did not complete");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        state.counters["wire_bytes"] = static_cast<double>(world->server->BytesSent() - before);
        state.counters["changed_bytes"] = changedBytes;
    }
}

}  // namespace
}  // namespace bundles_bench

int main(int argc, char** argv) {
    if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    bundles_bench::World shared;
    bundles_bench::world = &shared;
    benchmark::RegisterBenchmark("BM_UpdateOneOfTenChanged", bundles_bench::BM_UpdateOneOfTenChanged)
        ->Iterations(1)
        ->Repetitions(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nbytes ratios:\n");
    bench_support::PrintPairedRatio(
        "update, 1 of 10 bundles changed: bytes on the wire / the changed bundle's size",
        reporter.Counter("BM_UpdateOneOfTenChanged", "wire_bytes"),
        reporter.Counter("BM_UpdateOneOfTenChanged", "changed_bytes"), bench_support::Goal::AtMost, 1.05);
    std::printf("a whole download of the new version: %d bundles of %.0f KiB\n", bundles_bench::kBundles,
                static_cast<double>(shared.second.assetBundles[0].size) / 1024.0);
    return 0;
}
