// The two archive formats on bundles the bundle tool builds from a realistic
// asset mix (PNG pictures, PCM sounds, localised text, scenes and level data),
// each against its baseline in the same run:
//  (a) bytes of a first install (every format-2 archive, as the host sends
//      it) / the same assets each compressed by zstd level 19 on its own;
//  (b) time to load every asset of every format-2 bundle / of the same
//      bundles in format 1 (open, load each asset, unload), with the files in
//      the page cache (what reading costs at its cheapest: decoding has no
//      such shortcut), and with the bundles' pages dropped from it before
//      each pass (a first load after an install or a reboot, from the disk).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "apps/bundle_tool/bundle_builder.h"
#include "bench/bundle_formats/asset_mix.h"
#include "bench/support/ratio_reporter.h"
#include "platform/bundles/asset_bundle.h"
#include "platform/storage/atomic_file.h"

namespace {

namespace fs = std::filesystem;
using bench_support::Goal;

struct Published {
    std::vector<fs::path> bundles;
    std::uint64_t bytes = 0;
};

struct Fixture {
    fs::path dir = fs::temp_directory_path() / ("velder-bundle-formats-bench-" + std::to_string(::getpid()));
    std::vector<fs::path> assetFiles;
    std::uint64_t assetBytes = 0;
    std::uint64_t zstdAloneBytes = 0;
    Published v1;
    Published v2;

    Fixture() {
        assetFiles = bench_bundle_formats::WriteAssetMix(dir / "assets");
        for (const auto& file : assetFiles) {
            const auto bytes = *platform::ReadWholeFile(file);
            assetBytes += bytes.size();
            std::vector<std::uint8_t> frame(ZSTD_compressBound(bytes.size()));
            zstdAloneBytes += ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 19);
        }
        v1 = Publish(1);
        v2 = Publish(2);
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    Published Publish(std::uint32_t format) {
        bundle_tool::BuildRequest request;
        request.assetFolder = dir / "assets";
        request.outputRoot = dir / ("published_" + std::to_string(format));
        request.identity = "main_assets";
        request.version = "1.0.0";
        request.formatVersion = format;
        auto result = bundle_tool::BuildBundles(request);
        if (auto* failure = std::get_if<bundle_tool::BuildFailure>(&result)) {
            for (const auto& problem : failure->problems) std::cerr << problem << "\n";
            std::exit(1);
        }
        const auto& report = std::get<bundle_tool::BuildReport>(result);
        Published published;
        for (const auto& bundle : report.list.assetBundles) published.bundles.push_back(report.versionFolder / bundle.bundleName);
        published.bytes = report.bundleBytes;
        return published;
    }
};

Fixture* fixture = nullptr;

// Drops the files' pages from the page cache (they are written and synced):
// only these files, nothing else on the machine.
void DropFromPageCache(const Published& published) {
    for (const auto& file : published.bundles) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void LoadEveryAsset(benchmark::State& state, const Published& published, bool fromDisk) {
    for (auto _ : state) {
        if (fromDisk) {
            state.PauseTiming();
            DropFromPageCache(published);
            state.ResumeTiming();
        }
        std::uint64_t loaded = 0;
        for (const auto& file : published.bundles) {
            auto opened = platform::AssetBundle::Open(file);
            auto* bundle = std::get_if<std::shared_ptr<platform::AssetBundle>>(&opened);
            if (!bundle) {
                state.SkipWithError("a bundle did not open");
                return;
            }
            for (const auto& name : (*bundle)->AssetNames()) {
                auto asset = (*bundle)->LoadAsset(name, std::nullopt);
                if (!asset) state.SkipWithError("an asset did not load");
                benchmark::DoNotOptimize(asset);
                ++loaded;
            }
            (*bundle)->Unload();
        }
        if (loaded != fixture->assetFiles.size()) state.SkipWithError("not every asset loaded");
    }
}

void BM_LoadEveryAssetFormat2(benchmark::State& state) { LoadEveryAsset(state, fixture->v2, false); }
void BM_LoadEveryAssetFormat1(benchmark::State& state) { LoadEveryAsset(state, fixture->v1, false); }
void BM_LoadEveryAssetFormat2FromDisk(benchmark::State& state) { LoadEveryAsset(state, fixture->v2, true); }
void BM_LoadEveryAssetFormat1FromDisk(benchmark::State& state) { LoadEveryAsset(state, fixture->v1, true); }

}  // namespace

int main(int argc, char** argv) {
    if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
    Fixture shared;
    fixture = &shared;
    for (auto* b : {benchmark::RegisterBenchmark("BM_LoadEveryAssetFormat2", BM_LoadEveryAssetFormat2),
                    benchmark::RegisterBenchmark("BM_LoadEveryAssetFormat1", BM_LoadEveryAssetFormat1),
                    benchmark::RegisterBenchmark("BM_LoadEveryAssetFormat2FromDisk", BM_LoadEveryAssetFormat2FromDisk),
                    benchmark::RegisterBenchmark("BM_LoadEveryAssetFormat1FromDisk", BM_LoadEveryAssetFormat1FromDisk)}) {
        b->Repetitions(9)->Unit(benchmark::kMillisecond);
    }
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (std::size_t i = 0; i < shared.v1.bundles.size(); ++i)
        std::cout << "bundle " << shared.v1.bundles[i].filename().string() << ": format 1 "
                  << fs::file_size(shared.v1.bundles[i]) << " bytes, format 2 " << fs::file_size(shared.v2.bundles[i])
                  << " bytes\n";
    std::cout << "asset mix: " << shared.assetFiles.size() << " files, " << shared.assetBytes << " bytes; format 1 "
              << shared.v1.bytes << " bytes, format 2 " << shared.v2.bytes << " bytes, each asset by zstd -19 alone "
              << shared.zstdAloneBytes << " bytes\n";
    bench_support::PrintPairedRatio("bytes of a first install in format 2 / the same assets each compressed by zstd -19 alone",
                                    {static_cast<double>(shared.v2.bytes)}, {static_cast<double>(shared.zstdAloneBytes)},
                                    Goal::AtMost, 1.05);
    reporter.PrintRatio("load every asset of the format-2 bundles / of the same bundles in format 1, files in the page cache",
                        "BM_LoadEveryAssetFormat2", "BM_LoadEveryAssetFormat1", Goal::AtMost, 1.3);
    reporter.PrintRatio("load every asset of the format-2 bundles / of the same bundles in format 1, files read from the disk",
                        "BM_LoadEveryAssetFormat2FromDisk", "BM_LoadEveryAssetFormat1FromDisk", Goal::AtMost, 1.3);
    return 0;
}
