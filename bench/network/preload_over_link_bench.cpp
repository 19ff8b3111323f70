// The preload over HTTPS on a simulated link, against the curl command line
// fetching the same files with the same number of transfers in flight, in
// one run. nginx serves the published folder over TLS (the documentation's
// static bundle host), once offering HTTP/2 and once HTTP/1.1 only; the
// link simulator sits between the client and nginx, so TLS runs end to end
// through it.
//  (a) 64 bundles of 256 KiB, 8 at a time, 100 ms round trip: the preloader
//      on HTTP/1.1 and on HTTP/2 against `curl --parallel --parallel-max 8`
//      on each;
//  (b) the same preload at 2 Mbit/s each way (the link's rate, shared by
//      all its connections): bytes per second against that rate;
//  and the TLS handshakes each run cost (connections through the link, and
//  those nginx saw resume a session).
//  The diagnosis: the same files through the platform's HTTP facility alone
//  (file downloads, 8 in flight, no frames), which tells what of the
//  preload's time is the facility's and what the framework's; and the
//  preload with its storage cache in a memory-backed folder, which tells
//  what the cache's writes to the disk (made durable) cost.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bundles/file_fetchers.h"
#include "bench/bundles/published_bundles.h"
#include "bench/network/network_world.h"
#include "bench/network/world_main.h"
#include "bench/support/ratio_reporter.h"
#include "framework/asset_bundles/loader/asset_bundle_loader.h"
#include "framework/asset_bundles/preloader/asset_bundle_preloader.h"
#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/bundle_storage_cache.h"
#include "platform/clock/system_clock.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/http/http_request.h"
#include "platform/worker/worker_pool.h"

namespace network_bench {
namespace {

using bench_support::Goal;
using VelderFramework::AssetBundleLoader;
using VelderFramework::AssetBundleLoadError;
using VelderFramework::AssetBundlePreloader;
using VelderFramework::VelderStatus;
using Clock = std::chrono::steady_clock;

constexpr int kBundles = 64;
constexpr std::size_t kAssetBytes = 256u << 10;
constexpr int kParallel = 8;
constexpr std::chrono::milliseconds kOneWay{50};  // 100 ms round trip
constexpr std::uint64_t kSlowRate = 2'000'000 / 8;  // 2 Mbit/s, in bytes per second
constexpr std::chrono::seconds kRunLimit{180};

// The links: (a) delay only, (b) delay and 2 Mbit/s.
enum Shape : int { kRoundTrip = 0, kSlow = 1 };

testing_support::LinkProfile ProfileOf(Shape shape) {
    testing_support::LinkProfile profile;
    profile.delay = kOneWay;
    if (shape == kSlow) profile.bytesPerSecond = kSlowRate;
    return profile;
}

struct World {
    NetworkWorld network{"velder-network-preload-bench"};
    bundles_bench::PublishedBundles bundles{network.Published(), "network", kBundles, kAssetBytes};
    std::optional<std::filesystem::path> curlCommand = bundles_bench::FindCurlCommand();
    // [shape][protocol]
    std::vector<std::vector<Route>> routes;
    std::uint64_t bundleBytes = 0;

    World() {
        for (const Shape shape : {kRoundTrip, kSlow}) {
            auto& byProtocol = routes.emplace_back();
            for (const Protocol protocol : {Protocol::Http1, Protocol::Http2})
                byProtocol.emplace_back(network.Host(protocol), ProfileOf(shape));
        }
        for (const auto& info : bundles.list.assetBundles) bundleBytes += static_cast<std::uint64_t>(info.size);
    }
    const Route& RouteOf(Shape shape, Protocol protocol) const {
        return routes[static_cast<std::size_t>(shape)][protocol == Protocol::Http2 ? 1 : 0];
    }
    std::string FolderUrl(const Route& route) const { return route.Url("/bundles/" + bundles.Folder()); }
};

World* world = nullptr;

// A folder in memory (tmpfs) for the diagnosis, when the machine has one.
std::optional<std::filesystem::path> MemoryFolder() {
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0)
        return std::filesystem::path("/dev/shm") / ("velder-network-cache-" + std::to_string(::getpid()));
    return std::nullopt;
}
const std::optional<std::filesystem::path> kMemoryFolder = MemoryFolder();

Protocol ProtocolArg(const benchmark::State& state) { return state.range(0) == 2 ? Protocol::Http2 : Protocol::Http1; }
Shape ShapeArg(const benchmark::State& state) { return static_cast<Shape>(state.range(1)); }
// The storage cache's folder: on the disk as a game has it (0), or in memory (1).
std::filesystem::path CacheFolder(const benchmark::State& state) {
    return state.range(2) == 1 && kMemoryFolder ? *kMemoryFolder : world->network.Directory() / "cache";
}

// What a game has done before it preloads: fetched the list from the host,
// so the client knows whether the host multiplexes (as curl is told by
// --http1.1 or --http2). The link is cut afterwards: no connection is left
// open to save the preload a handshake.
void MeetHost(platform::HttpClient& http, const Route& route, const std::string& url) {
    auto request = std::make_shared<platform::HttpRequest>(platform::HttpMethod::Get, url);
    http.Send(request);
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (!request->IsDone() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    route.link->Cut();
}

// The framework's side as the game sets it up, on the system clock: the
// engine's frame loop with the dispatcher, the HTTP facility trusting the
// run's CA, a storage cache emptied before the run, the loader holding the
// list and the preloader beside it, having met the host. A new one for every
// repetition, so no connection or open bundle carries over.
struct Preloading {
    platform::SystemClock clock;
    platform::Engine engine{clock};
    VelderFramework::VelderMainthreadDispatcher* dispatcher = nullptr;
    platform::WorkerPool workers{2};
    platform::HttpClient http;
    platform::BundleStorageCache cache;
    AssetBundleLoader loader;
    AssetBundlePreloader preloader{nullptr, nullptr, clock, http};
    bool done = false;
    int failures = 0;

    Preloading(const Route& route, const std::filesystem::path& cacheFolder)
        : cache(cacheFolder, workers),
          loader([base = world->FolderUrl(route)](const std::string&) { return base; }, nullptr, nullptr,
                 AssetBundleLoader::Services{cache, http, clock, engine}) {
        http.SetTlsTrust(platform::TlsTrust{world->network.Certificates().caCertificate});
        MeetHost(http, route, world->FolderUrl(route) + world->bundles.list.assetBundles.front().bundleName);
        auto& object = engine.CreateObject(std::string(VelderFramework::VelderMainthreadDispatcher::kObjectName));
        dispatcher = &object.AddComponent<VelderFramework::VelderMainthreadDispatcher>();
        cache.WaitUntilReady();
        cache.ClearAll();
        loader.UpdateAssetBundleList(world->bundles.list);
        engine.RunFrames(2);
    }
    ~Preloading() { workers.WaitIdle(); }

    void Start() {
        dispatcher->Commit(preloader.Preload(
            &loader, std::optional(world->bundles.preloadList),
            [](const std::vector<std::string>&, std::function<void()> proceed, std::function<void()>) { proceed(); },
            [](double) {}, [this] { done = true; }, [this](int, const std::string&, VelderStatus) { ++failures; },
            [this](const std::string&, AssetBundleLoadError, const std::string&, VelderStatus) { ++failures; },
            kParallel));
    }
    // Frames back to back until done (or the limit passed).
    void RunToEnd() {
        const auto limit = Clock::now() + kRunLimit;
        while (!done && Clock::now() < limit) engine.RunFrame();
    }
    bool Complete() const {
        if (!done || failures != 0) return false;
        for (const auto& info : world->bundles.list.assetBundles)
            if (!loader.IsAssetBundleCachedOnStorage(info.bundleName)) return false;
        return true;
    }
};

// The run's traffic as counters; an error when it did not go as it was meant to.
std::optional<std::string> Report(benchmark::State& state, const RunTraffic& traffic, Protocol protocol) {
    state.counters["tcp"] = static_cast<double>(traffic.linkConnections);
    state.counters["tls_seen"] = traffic.host.connections;
    state.counters["resumed"] = traffic.host.resumed;
    state.counters["requests"] = traffic.host.requests;
    state.counters["h2_requests"] = traffic.host.http2Requests;
    state.counters["busiest_bytes"] = static_cast<double>(traffic.host.busiestConnectionBytes);
    if (traffic.host.failedRequests != 0) return "nginx answered some request with an error";
    const bool onHttp2 = traffic.host.requests > 0 && traffic.host.http2Requests == traffic.host.requests;
    const bool onHttp1 = traffic.host.http2Requests == 0;
    if (protocol == Protocol::Http2 ? !onHttp2 : !onHttp1) return "the transfers did not use the protocol asked for";
    return std::nullopt;
}

// Arguments: protocol (1 or 2), link shape.
void BM_PreloadThroughFramework(benchmark::State& state) {
    const Protocol protocol = ProtocolArg(state);
    const Route& route = world->RouteOf(ShapeArg(state), protocol);
    for (auto _ : state) {
        Preloading run(route, CacheFolder(state));
        const TrafficMark mark(route);
        const auto begin = Clock::now();
        run.Start();
        run.RunToEnd();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        const auto error = Report(state, mark.Take(), protocol);
        if (!run.Complete()) state.SkipWithError("the preload did not bring every bundle into the cache");
        else if (error) state.SkipWithError(error->c_str());
    }
}

bool FilesComplete(const std::vector<std::filesystem::path>& files) {
    const auto& bundles = world->bundles.list.assetBundles;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::error_code error;
        if (std::filesystem::file_size(files[i], error) != static_cast<std::uintmax_t>(bundles[i].size) || error)
            return false;
        if (platform::BundleCrc::OfFile(files[i]) != bundles[i].crc) return false;
    }
    return true;
}

// Arguments: protocol (1 or 2), link shape.
void BM_CurlCommandParallel(benchmark::State& state) {
    const Protocol protocol = ProtocolArg(state);
    const Route& route = world->RouteOf(ShapeArg(state), protocol);
    std::vector<std::string> urls;
    for (const auto& info : world->bundles.list.assetBundles) urls.push_back(world->FolderUrl(route) + info.bundleName);
    const std::vector<std::string> options{"--cacert", world->network.Certificates().caCertificate.string(),
                                           protocol == Protocol::Http2 ? "--http2" : "--http1.1", "--max-time",
                                           std::to_string(kRunLimit.count())};
    const auto out = world->network.Directory() / "files";
    for (auto _ : state) {
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        std::vector<std::filesystem::path> files;
        for (const auto& info : world->bundles.list.assetBundles) files.push_back(out / info.bundleName);
        const TrafficMark mark(route);
        const auto begin = Clock::now();
        const bool ok = bundles_bench::FetchWithCurlCommand(*world->curlCommand, urls, files, kParallel, options);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        const auto error = Report(state, mark.Take(), protocol);
        if (!ok || !FilesComplete(files)) state.SkipWithError("curl did not fetch every file whole");
        else if (error) state.SkipWithError(error->c_str());
    }
}

// Downloads every file through one HttpClient, `kParallel` in flight, each
// next one sent as soon as one is done (a done notice wakes this thread).
// The seconds the downloads took once the client met the host (`met` is
// called then); absent on a failure.
std::optional<double> DownloadThroughFacility(const Route& route, const std::vector<std::string>& urls,
                                              const std::vector<std::filesystem::path>& files,
                                              const std::function<void()>& met) {
    // Declared before the client: on the limit its end aborts what is still
    // in flight, and those requests' notices still come here.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::size_t> done;
    platform::HttpClient http;
    http.SetTlsTrust(platform::TlsTrust{world->network.Certificates().caCertificate});
    MeetHost(http, route, urls.front());
    met();
    const auto begin = Clock::now();
    std::vector<std::shared_ptr<platform::HttpRequest>> requests(urls.size());
    std::size_t next = 0;
    const auto send = [&] {
        const std::size_t at = next++;
        auto request = std::make_shared<platform::HttpRequest>(platform::HttpMethod::Get, urls[at]);
        request->SetDownloadFile(files[at]);
        request->SetDoneNotice([&, at] {
            const std::lock_guard lock(mutex);
            done.push_back(at);
            wake.notify_one();
        });
        requests[at] = request;
        http.Send(request);
    };
    while (next < urls.size() && next < static_cast<std::size_t>(kParallel)) send();
    std::size_t finished = 0;
    bool ok = true;
    const auto limit = Clock::now() + kRunLimit;
    while (finished < urls.size()) {
        std::unique_lock lock(mutex);
        if (!wake.wait_until(lock, limit, [&] { return !done.empty(); })) return std::nullopt;
        const std::size_t at = done.front();
        done.pop_front();
        lock.unlock();
        ++finished;
        if (requests[at]->IsNetworkError() || requests[at]->StatusCode() != 200) ok = false;
        if (next < urls.size()) send();
    }
    if (!ok) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Arguments: protocol (1 or 2), link shape.
void BM_DownloadsThroughHttpFacility(benchmark::State& state) {
    const Protocol protocol = ProtocolArg(state);
    const Route& route = world->RouteOf(ShapeArg(state), protocol);
    std::vector<std::string> urls;
    for (const auto& info : world->bundles.list.assetBundles) urls.push_back(world->FolderUrl(route) + info.bundleName);
    const auto out = world->network.Directory() / "facility-files";
    for (auto _ : state) {
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        std::vector<std::filesystem::path> files;
        for (const auto& info : world->bundles.list.assetBundles) files.push_back(out / info.bundleName);
        std::optional<TrafficMark> mark;
        const auto seconds = DownloadThroughFacility(route, urls, files, [&] { mark.emplace(route); });
        state.SetIterationTime(seconds.value_or(static_cast<double>(kRunLimit.count())));
        if (!mark) mark.emplace(route);
        const auto error = Report(state, mark->Take(), protocol);
        if (!seconds || !FilesComplete(files)) state.SkipWithError("the facility did not fetch every file whole");
        else if (error) state.SkipWithError(error->c_str());
    }
}

void Register() {
    const auto timed = [](const char* name, void (*run)(benchmark::State&), int repetitions) {
        return benchmark::RegisterBenchmark(name, run)
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->ArgNames({"http", "link", "cache"});
    };
    for (const int http : {1, 2}) {
        timed("BM_PreloadThroughFramework", BM_PreloadThroughFramework, 5)->Args({http, kRoundTrip, 0});
        if (world->curlCommand) timed("BM_CurlCommandParallel", BM_CurlCommandParallel, 5)->Args({http, kRoundTrip, 0});
        timed("BM_DownloadsThroughHttpFacility", BM_DownloadsThroughHttpFacility, 5)->Args({http, kRoundTrip, 0});
        if (kMemoryFolder)
            timed("BM_PreloadThroughFramework", BM_PreloadThroughFramework, 5)->Args({http, kRoundTrip, 1});
    }
    // At 2 Mbit/s a run takes over a minute (every connection shares the link's rate): few repetitions.
    timed("BM_PreloadThroughFramework", BM_PreloadThroughFramework, 3)->Args({1, kSlow, 0});
    timed("BM_PreloadThroughFramework", BM_PreloadThroughFramework, 1)->Args({2, kSlow, 0});
}

std::string Name(const char* benchmark, int http, Shape shape, int cache = 0) {
    return std::string(benchmark) + "/http:" + std::to_string(http) + "/link:" + std::to_string(shape) +
           "/cache:" + std::to_string(cache);
}

double Median(const bench_support::RatioReporter& reporter, const std::string& name, const char* counter) {
    const auto values = reporter.Counter(name, counter);
    return values.empty() ? 0 : bench_support::Quantile(values, 0.5);
}

void PrintHandshakes(const bench_support::RatioReporter& reporter, const std::string& label, const std::string& name) {
    std::printf("  %-44s TCP connections %4.0f, TLS sessions seen by nginx %4.0f (resumed %.0f), requests %.0f\n",
                label.c_str(), Median(reporter, name, "tcp"), Median(reporter, name, "tls_seen"),
                Median(reporter, name, "resumed"), Median(reporter, name, "requests"));
}

void PrintRatios(const bench_support::RatioReporter& reporter) {
    const auto framework = [](int http, Shape shape) { return Name("BM_PreloadThroughFramework", http, shape); };
    const auto curl = [](int http) { return Name("BM_CurlCommandParallel", http, kRoundTrip); };
    std::printf("\n64 bundles of 256 KiB, %d at a time, over HTTPS at 100 ms round trip (curl: %s)\n", kParallel,
                world->curlCommand ? world->curlCommand->c_str() : "not installed");
    std::printf("time ratios, ours / baseline:\n");
    reporter.PrintRatio("preload on HTTP/1.1 / curl --parallel on HTTP/1.1", framework(1, kRoundTrip), curl(1),
                        Goal::AtMost, 1.1);
    reporter.PrintRatio("preload on HTTP/2 / curl --parallel --http2", framework(2, kRoundTrip), curl(2),
                        Goal::AtMost, 1.1);
    reporter.PrintRatio("preload on HTTP/2 / curl --parallel on HTTP/1.1", framework(2, kRoundTrip), curl(1),
                        Goal::AtMost, 0.8);
    reporter.PrintShare("preload on HTTP/2 / preload on HTTP/1.1", framework(2, kRoundTrip), framework(1, kRoundTrip));
    for (const int http : {1, 2}) {
        const std::string facility = Name("BM_DownloadsThroughHttpFacility", http, kRoundTrip);
        const std::string protocol = http == 2 ? "HTTP/2" : "HTTP/1.1";
        reporter.PrintShare("of which on " + protocol + " the HTTP facility alone / curl --parallel", facility, curl(http));
        reporter.PrintShare("and the framework over the facility (preload / facility alone)", framework(http, kRoundTrip),
                            facility);
        if (kMemoryFolder) {
            const std::string memory = Name("BM_PreloadThroughFramework", http, kRoundTrip, 1);
            reporter.PrintShare("the preload with its storage cache in memory / curl --parallel", memory, curl(http));
            reporter.PrintShare("the cache's disk writes (cache on the disk / in memory)", framework(http, kRoundTrip),
                                memory);
        }
    }
    std::printf("TLS handshakes per preload (medians):\n");
    PrintHandshakes(reporter, "preload on HTTP/1.1", framework(1, kRoundTrip));
    PrintHandshakes(reporter, "curl --parallel on HTTP/1.1", curl(1));
    PrintHandshakes(reporter, "preload on HTTP/2", framework(2, kRoundTrip));
    PrintHandshakes(reporter, "curl --parallel --http2", curl(2));
    PrintHandshakes(reporter, "the HTTP facility alone on HTTP/1.1", Name("BM_DownloadsThroughHttpFacility", 1, kRoundTrip));
    PrintHandshakes(reporter, "the HTTP facility alone on HTTP/2", Name("BM_DownloadsThroughHttpFacility", 2, kRoundTrip));

    const double seconds = static_cast<double>(world->bundleBytes) / static_cast<double>(kSlowRate);
    std::printf("\nthe same preload at 2 Mbit/s each way (%.1f MB of bundles: %.1f s at the link's rate)\n",
                static_cast<double>(world->bundleBytes) / 1e6, seconds);
    std::printf("bundle bytes per second / the link's rate (one rate each way, shared by every connection):\n");
    for (const int http : {1, 2}) {
        const auto times = reporter.Seconds(framework(http, kSlow));
        const std::vector<double> ideal(times.size(), seconds);
        bench_support::PrintPairedRatio(std::string("preload on ") + (http == 2 ? "HTTP/2" : "HTTP/1.1"), times, ideal,
                                        Goal::AtLeast, 0.9);
        const auto busiest = reporter.Counter(framework(http, kSlow), "busiest_bytes");
        if (!busiest.empty()) {
            std::printf("    over %.0f TCP connections; the busiest carried %.0f%% of the bytes\n",
                        Median(reporter, framework(http, kSlow), "tcp"),
                        100.0 * bench_support::Quantile(busiest, 0.5) / static_cast<double>(world->bundleBytes));
        }
        PrintHandshakes(reporter, std::string("  handshakes, HTTP/") + (http == 2 ? "2" : "1.1"), framework(http, kSlow));
    }
}

}  // namespace
}  // namespace network_bench

int main(int argc, char** argv) {
    return network_bench::RunInWorld(argc, argv, network_bench::world, [] {
        network_bench::Register();
        bench_support::RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        network_bench::PrintRatios(reporter);
        if (network_bench::kMemoryFolder) {
            std::error_code ignored;
            std::filesystem::remove_all(*network_bench::kMemoryFolder, ignored);
        }
        return 0;
    });
}
