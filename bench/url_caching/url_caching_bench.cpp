// A load served from the cache's file against a plain read of that file, and
// a load served from memory against a bare lookup in a map of objects.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"
#include "framework/persistence/files/file_persistence.h"
#include "framework/persistence/url_caching/url_cache.h"
#include "platform/clock/system_clock.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/worker/worker_pool.h"

namespace {

namespace fs = std::filesystem;
using bench_support::Goal;
using VelderFramework::URLCache;
using Bytes = URLCache::Bytes;

constexpr std::size_t kResourceSize = 1 << 20;
constexpr const char* kStore = "bench";
// Never fetched: the file is in place before the first load.
constexpr const char* kUrl = "http://127.0.0.1:1/res/big.bin?v=1";
// The URL without scheme and query. Together with the version source it yields the file's name, so
// a change to the URL has to be carried into both constants.
constexpr const char* kIdentity = "127.0.0.1:1/res/big.bin";
constexpr const char* kVersionSource = "P3Y9MQ==";  // Base64 of "?v=1"

// The app's main thread (engine, dispatcher, worker pool) with a file store
// holding the resource under its cache name.
struct World {
    // The process id keeps two runs at the same time out of each other's directory.
    fs::path base = fs::temp_directory_path() / ("velder_bench_url_caching_" + std::to_string(::getpid()));
    platform::SystemClock clock;
    platform::Engine engine{clock};
    VelderFramework::VelderMainthreadDispatcher* dispatcher = nullptr;
    platform::WorkerPool workers{2};
    platform::HttpClient http;
    // Declared after the workers and the engine, so it is destroyed before them.
    std::unique_ptr<VelderFramework::FilePersistence> files;
    fs::path file;

    World() {
        auto& object = engine.CreateObject(std::string(VelderFramework::VelderMainthreadDispatcher::kObjectName));
        dispatcher = &object.AddComponent<VelderFramework::VelderMainthreadDispatcher>();
        files = std::make_unique<VelderFramework::FilePersistence>(base, workers, *dispatcher);
        const auto names = URLCache::GenerateFolderAndFilePath(kIdentity, kVersionSource, kStore);
        // Layout is base/store/folder/folder_hash; the file name repeats the folder's name.
        file = base / kStore / names.url / (names.url + "_" + names.hash);
        fs::create_directories(file.parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a load can open it.
        std::ofstream(file, std::ios::binary) << std::string(kResourceSize, 'r');
    }
    ~World() {
        // Jobs still running could be using the directory, so they finish before it is removed.
        workers.WaitIdle();
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    // Runs frames as fast as they go until `done`.
    template <class Done>
    void RunUntil(Done done) {
        while (!done()) engine.RunFrame();
    }
};

// Built on first use and shared by the benchmarks that call it, so the resource is written once;
// the directory goes when the static is destroyed at exit.
World& TheWorld() {
    static World world;
    return world;
}

// Hands the bytes through unchanged, so no conversion work is added to the measured load.
URLCache::Converter<Bytes> Identity() {
    return [](Bytes bytes) { return bytes; };
}

// Times a whole load: building the cache, committing the load to the dispatcher and running frames
// until a callback fires.
void BM_LoadFromFile(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state) {
        URLCache cache(*world.files, world.http);  // nothing in memory: the file is read
        std::size_t size = 0;
        bool done = false;
        world.dispatcher->Commit(cache.LoadFromURLAs<Bytes>(
            kStore, kUrl, Identity(),
            [&](const Bytes& bytes) {
                size = bytes.size();
                done = true;
            },
            [&](int, const std::string&) { done = true; }));
        world.RunUntil([&] { return done; });
        if (size != kResourceSize) state.SkipWithError("the load did not deliver the resource");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kResourceSize));
}

// The baseline: opening the file, asking its size, allocating the buffer and reading are all
// inside the timing.
void BM_PlainFileRead(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state) {
        std::ifstream in(world.file, std::ios::binary);
        Bytes bytes(fs::file_size(world.file));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Keeps the compiler from dropping a read whose bytes nobody uses.
        benchmark::DoNotOptimize(bytes.data());
        if (static_cast<std::size_t>(in.gcount()) != kResourceSize) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kResourceSize));
}

// What a load from the file stands on: the file store's asynchronous read,
// completed on the main thread.
void BM_FileStoreAsyncRead(benchmark::State& state) {
    World& world = TheWorld();
    // The store takes a directory relative to its base and a file name, so both are cut back out
    // of the full path: "bench/<folder>" and "<folder>_<hash>".
    const std::string domain = (fs::path(kStore) / world.file.parent_path().filename()).string();
    const std::string name = world.file.filename().string();
    for (auto _ : state) {
        std::size_t size = 0;
        bool done = false;
        world.files->Load(
            domain, name,
            [&](Bytes bytes) {
                size = bytes.size();
                done = true;
            },
            [&](const std::string&) { done = true; });
        world.RunUntil([&] { return done; });
        if (size != kResourceSize) state.SkipWithError("the read did not deliver the file");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kResourceSize));
}

// The first load reads the file outside the timed loop and warms this one cache, which the timed
// loads then share.
void BM_LoadFromMemory(benchmark::State& state) {
    World& world = TheWorld();
    URLCache cache(*world.files, world.http);
    bool warm = false;
    world.dispatcher->Commit(cache.LoadFromURLAs<Bytes>(
        kStore, kUrl, Identity(), [&](const Bytes&) { warm = true; }, [&](int, const std::string&) {}));
    world.RunUntil([&] { return warm; });

    // Starting loads on a runner of its own, not through the dispatcher, keeps engine frames out
    // of the timing.
    platform::FrameTaskRunner runner(world.clock);
    std::size_t size = 0;
    for (auto _ : state) {
        // A memory hit completes in the load's first step, which Start takes.
        runner.Start(cache.LoadFromURLAs<Bytes>(
            kStore, kUrl, Identity(), [&](const Bytes& bytes) { size = bytes.size(); }, [](int, const std::string&) {}));
        benchmark::DoNotOptimize(size);
    }
    if (size != kResourceSize) state.SkipWithError("the load did not come from memory");
}

void BM_BareMapLookup(benchmark::State& state) {
    // The same kind of map, key and object the cache keeps.
    std::unordered_map<std::string, std::shared_ptr<const void>> objects;
    // Sixteen other entries, so the lookup does not run on a map with a single element.
    for (int i = 0; i < 16; ++i) objects.emplace("bench/folder" + std::to_string(i) + "/file", nullptr);
    // 5 + 1 + 44 + 1 + 89 = 140 characters; the length matters because hashing and comparing the
    // key are part of the measured cost.
    const std::string key = std::string(kStore) + "/" + std::string(44, 'F') + "/" + std::string(89, 'F');
    objects.emplace(key, std::make_shared<const Bytes>(kResourceSize));
    std::size_t size = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);  // hashed every time, as a load's key is
        const auto it = objects.find(key);
        // The key was inserted above, so the iterator is valid. The cast has to name the type
        // stored there, since a void pointer no longer knows it.
        size = static_cast<const Bytes*>(it->second.get())->size();
        benchmark::DoNotOptimize(size);
    }
}

// Five repetitions give the reporter five pairs per ratio, so the quartiles and the median fall
// exactly on sorted indexes 1, 3 and 2 (0.25 * 4 = 1). The unit affects only the printed table, as
// the reporter keeps seconds.
void Configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->Repetitions(5);
}

// The function names registered here are the keys main passes to the reporter; renaming one
// without the other turns its ratio into "n/a".
BENCHMARK(BM_LoadFromFile)->Apply(Configure);
BENCHMARK(BM_PlainFileRead)->Apply(Configure);
BENCHMARK(BM_FileStoreAsyncRead)->Apply(Configure);
BENCHMARK(BM_LoadFromMemory)->Apply(Configure);
BENCHMARK(BM_BareMapLookup)->Apply(Configure);

}  // namespace

int main(int argc, char** argv) {
    bench_support::RatioReporter reporter;
    if (!bench_support::RunInterleaved(argc, argv, reporter)) return 1;
    std::printf("\ntime ratios, ours / baseline:\n");
    reporter.PrintRatio("1 MiB load served from the file / plain read of the same file", "BM_LoadFromFile",
                        "BM_PlainFileRead", Goal::AtMost, std::nullopt);
    // Splits up the ratio above: if the load took 3.0 plain reads and the asynchronous read 2.4,
    // about 0.6 would be left for the cache's own work.
    reporter.PrintShare("of which the file store's asynchronous read / plain read", "BM_FileStoreAsyncRead",
                        "BM_PlainFileRead");
    reporter.PrintRatio("load served from memory / bare map lookup", "BM_LoadFromMemory", "BM_BareMapLookup",
                        Goal::AtMost, std::nullopt);
    return 0;
}
