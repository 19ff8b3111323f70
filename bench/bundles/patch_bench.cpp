// What an update costs on the wire when one asset of 1 MiB changed in a
// 16 MiB bundle: the patch index and the patch that the download request
// fetches instead of the whole bundle, against that asset's own zstd -19 size
// (the least any update can send for it). The whole bundle is reported too.
//
// The bundle holds what games ship: text, pictures and sound that are
// compressed already (random-looking bytes), PCM audio and scene files.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/bundle_download_request.h"
#include "platform/bundles/bundle_patch.h"
#include "platform/bundles/bundle_patch_index.h"

namespace {

using bench_support::Goal;

// Sixteen assets of 1 MiB make the 16 MiB bundle. The changed slot gives 7 % 4 = 3, so it is one
// of the scene files, made of text that compresses well.
constexpr std::size_t kAssetBytes = 1u << 20;
constexpr std::size_t kAssets = 16;
constexpr std::size_t kChanged = 7;

// One asset of the mix, by its slot: the `version` changes its bytes.
std::vector<std::uint8_t> Asset(std::size_t slot, std::uint32_t version) {
    std::vector<std::uint8_t> bytes(kAssetBytes);
    // The seed depends on slot and version alone, so equal arguments give equal bytes: slot 7
    // starts from 55434 in version 0 and from 160163 in version 1. That is why the fixture's
    // separate copy of the changed asset matches the one inside the new archive.
    std::uint32_t x = static_cast<std::uint32_t>(slot * 7919 + version * 104729 + 1);
    // A linear congruential generator modulo 2^32. Its low bits repeat after short periods, so the
    // text, picture and audio cases shift down the high ones.
    const auto next = [&x] { return x = x * 1103515245u + 12345u; };
    switch (slot % 4) {
    case 0: {  // text: words from a small vocabulary
        static const char* words[] = {"the ", "harbour ", "festival ", "of ", "mirlo ", "winter ", "lights ",
                                      "ship ", "and ", "song ", "\n"};
        std::size_t at = 0;
        while (at < bytes.size()) {
            const char* word = words[(next() >> 16) % 11];
            for (const char* c = word; *c && at < bytes.size(); ++c) bytes[at++] = static_cast<std::uint8_t>(*c);
        }
        break;
    }
    case 1:  // a compressed picture or sound: nothing left to squeeze
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(next() >> 24);
        break;
    case 2: {  // PCM audio: a tone with noise, 16-bit samples
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            // A ramp of 200 samples from -30000 to 29700, plus noise of 0 to 15, which stays
            // within 16 bits. The sum is unsigned and wraps below zero; narrowing to int16_t
            // restores the negative value.
            const auto sample = static_cast<std::int16_t>(((i / 2) % 200) * 300 - 30000 + static_cast<int>(next() >> 28));
            bytes[i] = static_cast<std::uint8_t>(sample & 0xff);
            bytes[i + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xff);
        }
        break;
    }
    default: {  // a scene: object lines with numbers
        std::string text = "velder-scene 1\n";
        while (text.size() < bytes.size())
            text += "object Prop" + std::to_string(next() % 100000) + "\n";
        // The text may run past the end by part of a line, so the copy takes exactly the asset's
        // size and cuts the last line.
        std::copy_n(text.begin(), bytes.size(), bytes.begin());
        break;
    }
    }
    return bytes;
}

// Only slot kChanged gets the given version; the other 15 assets are identical in every archive
// built here.
std::vector<std::uint8_t> Archive(std::uint32_t changedVersion) {
    platform::BundleArchiveWriter writer;
    for (std::size_t slot = 0; slot < kAssets; ++slot)
        writer.AddBytes("asset" + std::to_string(slot), Asset(slot, slot == kChanged ? changedVersion : 0));
    return writer.Build();
}

// Both versions of the bundle, the patch between them and the server that answers for them, built
// once and shared by all benchmarks. The archives are member initialisers, so they exist before
// the constructor's body makes the patch from them.
struct Fixture {
    std::filesystem::path dir;
    std::vector<std::uint8_t> oldArchive = Archive(0);
    std::vector<std::uint8_t> newArchive = Archive(1);
    std::vector<std::uint8_t> changedAsset = Asset(kChanged, 1);
    // Fixed labels for the two versions, not computed from the archives. What ties a request to
    // the content is the CRC taken from the bytes.
    const platform::VersionHash oldHash = *platform::VersionHash::Parse(std::string(32, '1'));
    const platform::VersionHash newHash = *platform::VersionHash::Parse(std::string(32, '2'));
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Atomic because the server's handlers add to it on their threads while the benchmark thread
    // reads it.
    std::atomic<std::uint64_t> bodyBytes{0};
    std::size_t patchBytes = 0;

    Fixture() {
        dir = std::filesystem::temp_directory_path() / ("velder-patch-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const auto patch = *platform::MakeBundlePatch(oldArchive, newArchive);
        patchBytes = patch.size();
        platform::BundlePatchIndex index;
        // The file name comes from the bundle name and the hash of the version held. The index
        // record and the served path both use it, so a patch named in the index can be found
        // beside it.
        const std::string file = platform::BundlePatchIndex::PatchFileFor("b", oldHash);
        index.Add("b", oldHash, platform::BundlePatchRecord{file, patch.size(), platform::BundleCrc::Of(patch)});
        Serve("/id/Android/1/b", std::string(oldArchive.begin(), oldArchive.end()));
        Serve("/id/Android/2/b", std::string(newArchive.begin(), newArchive.end()));
        Serve("/id/Android/2/_patches.txt", index.Serialize());
        Serve("/id/Android/2/" + file, std::string(patch.begin(), patch.end()));
        // Binding first makes the port known before the accepting thread starts. The wait below
        // keeps the fixture from being used, or stopped, before the server runs.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Fixture() {
        // The thread returns from listening only after stop(), so joining first would block
        // forever.
        server.stop();
        thread.join();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    void Serve(const std::string& path, std::string body) {
        server.Get(path, [this, body = std::move(body)](const httplib::Request&, httplib::Response& response) {
            // Adds the body's full size when the handler runs; status lines and header fields are
            // not counted.
            bodyBytes += body.size();
            response.set_content(body, "application/octet-stream");
        });
    }
    std::string Url(const std::string& version) const {
        return "http://127.0.0.1:" + std::to_string(port) + "/id/Android/" + version + "/b";
    }
};

// Points to the local in main, which is set before the benchmarks run and outlives them.
Fixture* fixture = nullptr;

// Downloads one version, polling every 100 microseconds until the request is done, and tells
// whether a bundle was opened. Without `patches` the request gets no patch index URL.
bool Fetch(platform::BundleStorageCache& cache, platform::HttpClient& client, const std::string& version,
           const platform::VersionHash& hash, const std::vector<std::uint8_t>& archive, bool patches) {
    platform::BundleDownloadRequest request(cache, client, fixture->Url(version), hash, platform::BundleCrc::Of(archive));
    request.SetListedSize(archive.size());
    if (patches) request.SetPatchIndexUrl(*platform::BundlePatchIndexUrlBeside(fixture->Url(version)));
    request.Send();
    while (!request.IsDone()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return request.OpenedBundle() != nullptr;
}

// The update from the held version 1 to version 2: `patches` or the whole bundle.
void Update(benchmark::State& state, bool patches) {
    // Declared before the cache that uses it, so it is destroyed after it.
    platform::WorkerPool workers(2);
    platform::HttpClient client;
    platform::BundleStorageCache cache(fixture->dir / "cache", workers);
    cache.WaitUntilReady();
    std::uint64_t wire = 0;
    for (auto _ : state) {
        // Untimed: brings the cache back to holding version 1 alone. Otherwise a second iteration
        // would start with version 2 already stored.
        state.PauseTiming();
        workers.WaitIdle();
        cache.ClearAll();
        if (!Fetch(cache, client, "1", fixture->oldHash, fixture->oldArchive, false)) state.SkipWithError("no version 1");
        workers.WaitIdle();
        // Read after version 1 has arrived, so the difference holds the update's bytes only.
        const std::uint64_t before = fixture->bodyBytes.load();
        state.ResumeTiming();
        if (!Fetch(cache, client, "2", fixture->newHash, fixture->newArchive, patches))
            state.SkipWithError("the update did not arrive");
        // Overwritten on each pass: the counter reports the last update, not a sum.
        wire = fixture->bodyBytes.load() - before;
    }
    state.counters["wire_bytes"] = static_cast<double>(wire);
}

void BM_UpdateByPatch(benchmark::State& state) { Update(state, true); }
void BM_UpdateWhole(benchmark::State& state) { Update(state, false); }

// The baseline of the bytes: the changed asset alone, by zstd at level 19.
void BM_ChangedAssetZstd19(benchmark::State& state) {
    // The worst-case size for this input, so the compression cannot fail for lack of room.
    std::vector<std::uint8_t> out(ZSTD_compressBound(fixture->changedAsset.size()));
    std::size_t size = 0;
    for (auto _ : state) {
        size = ZSTD_compress(out.data(), out.size(), fixture->changedAsset.data(), fixture->changedAsset.size(), 19);
        if (ZSTD_isError(size)) state.SkipWithError("zstd failed");
    }
    // The same counter name as the updates use, so main can divide one by the other.
    state.counters["wire_bytes"] = static_cast<double>(size);
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
    Fixture shared;
    fixture = &shared;
    for (auto* b : {benchmark::RegisterBenchmark("BM_UpdateByPatch", BM_UpdateByPatch),
                    benchmark::RegisterBenchmark("BM_UpdateWhole", BM_UpdateWhole),
                    benchmark::RegisterBenchmark("BM_ChangedAssetZstd19", BM_ChangedAssetZstd19)}) {
        // Three repetitions of two iterations: six updates for each update benchmark, each after
        // its own untimed download of version 1.
        b->Repetitions(3)->Iterations(2)->Unit(benchmark::kMillisecond);
    }
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The counters exist only once the run is over. This size is the divisor of both byte ratios:
    // at 1.5, the patch and its index may take half as much again as the compressed asset.
    const auto asset = reporter.Counter("BM_ChangedAssetZstd19", "wire_bytes");
    bench_support::PrintPairedRatio(
        "bytes on the wire for an update of one 1 MiB asset in a 16 MiB bundle (patch index and patch) / "
        "that asset's own zstd -19 size",
        reporter.Counter("BM_UpdateByPatch", "wire_bytes"), asset, Goal::AtMost, 1.5);
    bench_support::PrintPairedRatio("the same update as the whole bundle / that asset's own zstd -19 size",
                                    reporter.Counter("BM_UpdateWhole", "wire_bytes"), asset, Goal::AtMost, std::nullopt);
    reporter.PrintRatio("time of the update by patch (download, apply, check) / by the whole bundle on loopback",
                        "BM_UpdateByPatch", "BM_UpdateWhole", Goal::AtMost, std::nullopt);
    return 0;
}
