// The preloader against the cheapest thing that fetches the same files, in
// one run, from one loopback file server, with the same number of transfers
// in flight:
//  (a) latency-bound: 64 bundles of 256 KiB, 8 at a time, each answer's
//      first byte 20 ms late (the ideal is 64 x 20 ms / 8 = 160 ms);
//  (b) throughput-bound: 8 bundles of 16 MiB, 4 at a time, no delay.
// Ours preloads through the preloader and loader on the dispatcher into an
// emptied storage cache, with frames back to back (fps 0) and with the frame
// loop paced at 60 and at 30 frames a second on the system clock, as a game
// that draws while it preloads; the baseline is
// `curl --parallel --parallel-max N` writing the files (a bare libcurl multi
// loop when the command line is not installed; the loop is measured too).
//  (c) the main thread's frame step (p99) during the latency-bound preload,
//      against the same frames without it, and against the same frames
//      advancing as many plain tasks as the preload runs.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bundles/bundle_file_server.h"
#include "bench/bundles/file_fetchers.h"
#include "bench/bundles/published_bundles.h"
#include "bench/support/ratio_reporter.h"
#include "framework/asset_bundles/loader/asset_bundle_loader.h"
#include "framework/asset_bundles/preloader/asset_bundle_preloader.h"
#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/bundle_storage_cache.h"
#include "platform/clock/system_clock.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/tasks/frame_task.h"
#include "platform/worker/worker_pool.h"

namespace bundles_bench {
namespace {

using bench_support::Goal;
using VelderFramework::AssetBundleLoader;
using VelderFramework::AssetBundleLoadError;
using VelderFramework::AssetBundlePreloader;
using VelderFramework::VelderStatus;
using Clock = std::chrono::steady_clock;

struct Shape {
    const char* label;
    std::string identity;
    int files;
    std::size_t assetBytes;
    int parallel;
    std::chrono::milliseconds firstByteDelay;
};

const std::vector<Shape> kShapes = {
    {"64 bundles of 256 KiB, 8 at a time, first byte 20 ms late", "latency", 64, 256u << 10, 8,
     std::chrono::milliseconds(20)},
    {"8 bundles of 16 MiB, 4 at a time, no delay", "throughput", 8, 16u << 20, 4, std::chrono::milliseconds(0)},
};
constexpr std::chrono::seconds kRunLimit{60};
// Frames a second of the paced cases; 0: frames back to back.
const std::vector<int> kFrameRates = {0, 60, 30};

// What every benchmark shares: the published bundles of both shapes and the server.
struct World {
    std::filesystem::path dir;
    std::vector<PublishedBundles> published;
    std::unique_ptr<BundleFileServer> server;
    std::optional<std::filesystem::path> curlCommand = FindCurlCommand();

    World() : dir(std::filesystem::temp_directory_path() / ("velder-preload-bench-" + std::to_string(::getpid()))) {
        for (const Shape& shape : kShapes)
            published.emplace_back(dir / "host", shape.identity, shape.files, shape.assetBytes);
        server = std::make_unique<BundleFileServer>(dir / "host", 64);
    }
    ~World() {
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::vector<std::string> Urls(std::size_t shape) const {
        std::vector<std::string> urls;
        for (const auto& info : published[shape].list.assetBundles)
            urls.push_back(server->Url(published[shape].Folder() + info.bundleName));
        return urls;
    }
};

World* world = nullptr;

// The framework's side as its tests set it up, on the system clock: the
// engine's frame loop with the dispatcher, a storage cache emptied before the
// run, the loader holding the shape's list and the preloader beside it. A new
// one for every repetition, so no connection or open bundle carries over.
struct Preloading {
    platform::SystemClock clock;
    platform::Engine engine{clock};
    VelderFramework::VelderMainthreadDispatcher* dispatcher = nullptr;
    platform::WorkerPool workers{2};
    platform::HttpClient http;
    platform::BundleStorageCache cache;
    AssetBundleLoader loader;
    AssetBundlePreloader preloader{nullptr, nullptr, clock, http};
    const PublishedBundles& bundles;
    bool done = false;
    int failures = 0;

    explicit Preloading(const PublishedBundles& published)
        : cache(world->dir / "cache", workers),
          loader([](const std::string& identity) { return world->server->Url(identity + "/Android/1.0.0/"); },
                 nullptr, nullptr, AssetBundleLoader::Services{cache, http, clock, engine}),
          bundles(published) {
        auto& object = engine.CreateObject(std::string(VelderFramework::VelderMainthreadDispatcher::kObjectName));
        dispatcher = &object.AddComponent<VelderFramework::VelderMainthreadDispatcher>();
        cache.WaitUntilReady();
        cache.ClearAll();
        loader.UpdateAssetBundleList(bundles.list);
        engine.RunFrames(2);
    }
    ~Preloading() { workers.WaitIdle(); }

    // Commits the preload of every bundle, going ahead at once.
    void Start(int parallel) {
        dispatcher->Commit(preloader.Preload(
            &loader, std::optional(bundles.preloadList),
            [](const std::vector<std::string>&, std::function<void()> proceed, std::function<void()>) { proceed(); },
            [](double) {}, [this] { done = true; }, [this](int, const std::string&, VelderStatus) { ++failures; },
            [this](const std::string&, AssetBundleLoadError, const std::string&, VelderStatus) { ++failures; },
            parallel));
    }
    // Every bundle of the list is in the storage cache and nothing failed.
    bool Complete() const {
        if (!done || failures != 0) return false;
        for (const auto& info : bundles.list.assetBundles)
            if (!loader.IsAssetBundleCachedOnStorage(info.bundleName)) return false;
        return true;
    }
};

// Frames back to back while `more` holds; each frame's step, in seconds.
template <class More>
std::vector<double> StepFrames(Preloading& run, More more) {
    std::vector<double> steps;
    steps.reserve(1 << 20);
    while (more()) {
        const auto begin = Clock::now();
        run.engine.RunFrame();
        steps.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
    }
    return steps;
}

// Until the run is done (or the limit passed).
std::vector<double> RunToEnd(Preloading& run) {
    const auto limit = Clock::now() + kRunLimit;
    return StepFrames(run, [&] { return !run.done && Clock::now() < limit; });
}

// Until the run is done (or the limit passed), one frame every 1/fps
// seconds: each frame starts on its tick of the system clock and the thread
// sleeps between frames, as a game's loop waits for its next picture. A frame
// that overran starts the next at once, on the next tick still ahead.
void RunPacedToEnd(Preloading& run, int fps) {
    if (fps <= 0) {
        RunToEnd(run);
        return;
    }
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    const auto start = Clock::now();
    const auto limit = start + kRunLimit;
    auto next = start;
    while (!run.done && Clock::now() < limit) {
        run.engine.RunFrame();
        next += period;
        const auto now = Clock::now();
        if (next < now) next += (now - next) / period * period;
        else std::this_thread::sleep_until(next);
    }
}

// Arguments: the shape, the frames a second.
void BM_PreloadThroughFramework(benchmark::State& state) {
    const auto shape = static_cast<std::size_t>(state.range(0));
    const auto fps = static_cast<int>(state.range(1));
    world->server->SetFirstByteDelay(kShapes[shape].firstByteDelay);
    for (auto _ : state) {
        Preloading run(world->published[shape]);
        const auto begin = Clock::now();
        run.Start(kShapes[shape].parallel);
        RunPacedToEnd(run, fps);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        if (!run.Complete()) state.SkipWithError("the preload did not bring every bundle into the cache");
    }
}

// Every file is there, whole, with the bundle's CRC.
bool FilesComplete(std::size_t shape, const std::vector<std::filesystem::path>& files) {
    const auto& bundles = world->published[shape].list.assetBundles;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::error_code error;
        if (std::filesystem::file_size(files[i], error) != static_cast<std::uintmax_t>(bundles[i].size) || error)
            return false;
        if (platform::BundleCrc::OfFile(files[i]) != bundles[i].crc) return false;
    }
    return true;
}

// The baseline's target files, removed before the run.
std::vector<std::filesystem::path> EmptyTargets(std::size_t shape) {
    const auto out = world->dir / "files";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::vector<std::filesystem::path> files;
    for (const auto& info : world->published[shape].list.assetBundles) files.push_back(out / info.bundleName);
    return files;
}

// One baseline: `fetch` (urls, files, parallel) -> every transfer succeeded,
// timed, into emptied targets, the files checked afterwards.
template <class Fetch>
void TimeBaseline(benchmark::State& state, Fetch fetch, const char* failure) {
    const auto shape = static_cast<std::size_t>(state.range(0));
    world->server->SetFirstByteDelay(kShapes[shape].firstByteDelay);
    const auto urls = world->Urls(shape);
    for (auto _ : state) {
        const auto files = EmptyTargets(shape);
        const auto begin = Clock::now();
        const bool ok = fetch(urls, files, kShapes[shape].parallel);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        if (!ok || !FilesComplete(shape, files)) state.SkipWithError(failure);
    }
}

void BM_CurlCommandParallel(benchmark::State& state) {
    TimeBaseline(
        state,
        [](const auto& urls, const auto& files, int parallel) {
            return FetchWithCurlCommand(*world->curlCommand, urls, files, parallel);
        },
        "curl did not fetch every file whole");
}

void BM_BareCurlMultiToFiles(benchmark::State& state) {
    TimeBaseline(
        state,
        [](const auto& urls, const auto& files, int parallel) {
            return FetchWithCurlMulti(urls, files, parallel) == static_cast<int>(urls.size());
        },
        "the multi loop did not fetch every file whole");
}

// The iteration's time is the p99 frame step, so the ratios compare p99s.
void ReportSteps(benchmark::State& state, const std::vector<double>& steps) {
    const double p99 = bench_support::Quantile(steps, 0.99);
    state.SetIterationTime(p99);
    state.counters["frames"] = static_cast<double>(steps.size());
    state.counters["p50_us"] = bench_support::Quantile(steps, 0.50) * 1e6;
    state.counters["p99_us"] = p99 * 1e6;
    state.counters["max_us"] = bench_support::Quantile(steps, 1.0) * 1e6;
}

constexpr std::size_t kLatencyShape = 0;
constexpr std::chrono::milliseconds kQuietSpan{200};

void BM_FrameStepDuringPreload(benchmark::State& state) {
    world->server->SetFirstByteDelay(kShapes[kLatencyShape].firstByteDelay);
    for (auto _ : state) {
        Preloading run(world->published[kLatencyShape]);
        run.Start(kShapes[kLatencyShape].parallel);
        ReportSteps(state, RunToEnd(run));
        if (!run.Complete()) state.SkipWithError("the preload did not bring every bundle into the cache");
    }
}

// For as long as the latency-bound preload takes, give or take.
std::vector<double> RunQuietSpan(Preloading& run) {
    const auto end = Clock::now() + kQuietSpan;
    return StepFrames(run, [&] { return Clock::now() < end; });
}

// The same frames, on the same set-up, with no preload committed.
void BM_FrameStepWithoutPreload(benchmark::State& state) {
    for (auto _ : state) {
        Preloading run(world->published[kLatencyShape]);
        ReportSteps(state, RunQuietSpan(run));
    }
}

platform::FrameTask YieldFramesUntil(const bool& stop) {
    while (!stop) co_yield platform::NextFrame{};
}

// The diagnosis: the same frames advancing as many plain tasks as a preload
// runs (its own and one routine per slot) that only yield NextFrame: what
// any work of that shape costs a frame, against what the routines add.
void BM_FrameStepPlainTasks(benchmark::State& state) {
    for (auto _ : state) {
        Preloading run(world->published[kLatencyShape]);
        bool stop = false;
        for (int i = 0; i <= kShapes[kLatencyShape].parallel; ++i) run.dispatcher->Commit(YieldFramesUntil(stop));
        run.engine.RunFrames(2);
        ReportSteps(state, RunQuietSpan(run));
        stop = true;
        run.engine.RunFrames(2);
    }
}

void Register() {
    const auto timed = [](const char* name, void (*run)(benchmark::State&), benchmark::TimeUnit unit) {
        return benchmark::RegisterBenchmark(name, run)->Iterations(1)->Repetitions(7)->UseManualTime()->Unit(unit);
    };
    for (std::size_t shape = 0; shape < kShapes.size(); ++shape) {
        const auto arg = static_cast<std::int64_t>(shape);
        for (const int fps : kFrameRates)
            timed("BM_PreloadThroughFramework", BM_PreloadThroughFramework, benchmark::kMillisecond)
                ->Args({arg, fps});
        if (world->curlCommand)
            timed("BM_CurlCommandParallel", BM_CurlCommandParallel, benchmark::kMillisecond)->Arg(arg);
        timed("BM_BareCurlMultiToFiles", BM_BareCurlMultiToFiles, benchmark::kMillisecond)->Arg(arg);
    }
    timed("BM_FrameStepDuringPreload", BM_FrameStepDuringPreload, benchmark::kMicrosecond);
    timed("BM_FrameStepWithoutPreload", BM_FrameStepWithoutPreload, benchmark::kMicrosecond);
    timed("BM_FrameStepPlainTasks", BM_FrameStepPlainTasks, benchmark::kMicrosecond);
}

void PrintRatios(const bench_support::RatioReporter& reporter) {
    const std::string baseline = world->curlCommand ? "BM_CurlCommandParallel" : "BM_BareCurlMultiToFiles";
    std::printf("\nbaseline: %s\n", world->curlCommand
                                         ? ("the curl command line (" + world->curlCommand->string() + ")").c_str()
                                         : "a bare libcurl multi loop (no curl command line installed)");
    std::printf("time ratios, ours / baseline:\n");
    for (std::size_t shape = 0; shape < kShapes.size(); ++shape) {
        const std::string arg = "/" + std::to_string(shape);
        for (const int fps : kFrameRates) {
            const std::string ours = "BM_PreloadThroughFramework" + arg + "/" + std::to_string(fps);
            const std::string pace = fps == 0 ? "frames back to back" : std::to_string(fps) + " fps";
            reporter.PrintRatio(std::string(kShapes[shape].label) + ", " + pace + ", preload through the framework / " +
                                    (world->curlCommand ? "curl --parallel" : "bare libcurl multi loop"),
                                ours, baseline + arg, Goal::AtMost, 1.1);
            if (world->curlCommand)
                reporter.PrintShare("against a bare libcurl multi loop writing the same files", ours,
                                    "BM_BareCurlMultiToFiles" + arg);
        }
    }
    const Shape& latency = kShapes[kLatencyShape];
    const double ideal = latency.files * std::chrono::duration<double>(latency.firstByteDelay).count() / latency.parallel;
    std::printf("latency-bound ideal (files x delay / N): %.0f ms; preload median %.0f ms\n", ideal * 1e3,
                reporter.MedianSeconds("BM_PreloadThroughFramework/0/0") * 1e3);
    reporter.PrintRatio("frame step p99 during the latency-bound preload / the same frames without it",
                        "BM_FrameStepDuringPreload", "BM_FrameStepWithoutPreload", Goal::AtMost, 2.0);
    reporter.PrintShare("of which any 9 tasks (9 plain NextFrame tasks / the same frames without them)",
                        "BM_FrameStepPlainTasks", "BM_FrameStepWithoutPreload");
    reporter.PrintShare("and the preload's routines over plain tasks (during the preload / 9 plain tasks)",
                        "BM_FrameStepDuringPreload", "BM_FrameStepPlainTasks");
}

}  // namespace
}  // namespace bundles_bench

int main(int argc, char** argv) {
    if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    bundles_bench::World shared;
    bundles_bench::world = &shared;
    bundles_bench::Register();
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bundles_bench::PrintRatios(reporter);
    return 0;
}
