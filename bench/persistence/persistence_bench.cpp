// A text load of a large file through the file store, synchronous and
// asynchronous (worker read, completion handed to the main thread), against
// the plainest way to get a file into a string (open, fstat, read(2) into a
// string of the file's size), in one run: time, and the peak of heap bytes
// held during one load, counted by this program's own allocation functions.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/support/ratio_reporter.h"
#include "framework/core/dispatcher/i_frame_task_updater.h"
#include "framework/persistence/files/file_persistence.h"
#include "platform/worker/worker_pool.h"

namespace {

// Heap bytes held now and the most held since the last reset.
std::atomic<std::size_t> heldBytes{0};
std::atomic<std::size_t> peakBytes{0};

void Held(std::size_t size) {
    const std::size_t now = heldBytes.fetch_add(size) + size;
    std::size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// Counting allocation functions: each block carries its size in front.
void* operator new(std::size_t size) {
    auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
    if (!block) throw std::bad_alloc();
    *block = size;
    Held(size);
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
    if (!p) return;
    char* block = static_cast<char*>(p) - sizeof(std::max_align_t);
    heldBytes.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using bench_support::Goal;

constexpr std::size_t FILE_BYTES = 64u << 20;
constexpr const char* DOMAIN = "bench";
constexpr const char* NAME = "big.txt";

// Hands committed completions to the measuring thread, which runs them as
// the main thread's frame would.
class HandOverUpdater final : public VelderFramework::IFrameTaskUpdater {
public:
    void Commit(platform::FrameTask task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        ready_.notify_one();
    }
    void Commit(std::vector<platform::FrameTask> tasks) override {
        for (platform::FrameTask& task : tasks) Commit(std::move(task));
    }
    void Destroy() override {}

    // Waits for the next committed task and runs it to its end.
    void RunNext() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !tasks_.empty(); });
        platform::FrameTask task = std::move(tasks_.front());
        tasks_.erase(tasks_.begin());
        lock.unlock();
        while (!task.IsFinished()) task.Advance();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<platform::FrameTask> tasks_;
};

struct Store {
    std::filesystem::path base = std::filesystem::temp_directory_path() / ("velder_bench_" + std::to_string(::getpid()));
    platform::WorkerPool workers{1};
    HandOverUpdater updater;
    VelderFramework::FilePersistence store{base, workers, updater};

    Store() {
        std::string text(FILE_BYTES, 'a');
        for (std::size_t i = 0; i < text.size(); i += 61) text[i] = '\n';
        store.Update(DOMAIN, NAME, std::string_view(text));
    }
    ~Store() {
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
    std::filesystem::path File() const { return base / DOMAIN / NAME; }
};

Store* store = nullptr;

std::string PlainRead(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    ::fstat(fd, &info);
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    text.resize(filled);
    return text;
}

template <class Load>
void Measure(benchmark::State& state, Load load) {
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = heldBytes.load();
        peakBytes.store(before);
        std::string text = load();
        peak = std::max(peak, peakBytes.load() - before);
        if (text.size() != FILE_BYTES) state.SkipWithError("the file was not read whole");
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["peak_copies"] = static_cast<double>(peak) / FILE_BYTES;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_BYTES));
}

void BM_PersistLoadText(benchmark::State& state) {
    Measure(state, [] { return store->store.Load(DOMAIN, NAME); });
}

void BM_PersistLoadTextAsync(benchmark::State& state) {
    Measure(state, [] {
        std::string loaded;
        store->store.LoadText(
            DOMAIN, NAME, [&loaded](std::string text) { loaded = std::move(text); }, [](const std::string&) {});
        store->updater.RunNext();
        return loaded;
    });
}

void BM_PlainRead(benchmark::State& state) {
    Measure(state, [] { return PlainRead(store->File()); });
}

// The asynchronous form's baseline: the same plain read on the same worker
// pool, its string handed back to the measuring thread.
void BM_PlainReadOnWorker(benchmark::State& state) {
    Measure(state, [] {
        std::string loaded;
        std::promise<void> done;
        store->workers.Post([&] {
            loaded = PlainRead(store->File());
            done.set_value();
        });
        done.get_future().wait();
        return loaded;
    });
}

void Configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(9);
}

BENCHMARK(BM_PersistLoadText)->Apply(Configure);
BENCHMARK(BM_PersistLoadTextAsync)->Apply(Configure);
BENCHMARK(BM_PlainRead)->Apply(Configure);
BENCHMARK(BM_PlainReadOnWorker)->Apply(Configure);

}  // namespace

int main(int argc, char** argv) {
    if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
    Store files;
    store = &files;
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\ntime ratio, ours / baseline:\n");
    reporter.PrintRatio("text load of 64 MiB, FilePersistence::Load / plain read into a string", "BM_PersistLoadText",
                        "BM_PlainRead", Goal::AtMost, 1.1);
    reporter.PrintRatio("the same, asynchronous FilePersistence::LoadText / plain read on the same worker pool",
                        "BM_PersistLoadTextAsync", "BM_PlainReadOnWorker", Goal::AtMost, 1.1);
    for (const char* name : {"BM_PersistLoadText", "BM_PersistLoadTextAsync", "BM_PlainRead", "BM_PlainReadOnWorker"}) {
        const auto copies = reporter.Counter(name, "peak_copies");
        if (!copies.empty()) {
            std::printf("  %s peak heap: %.2f times the file (goal for ours: one copy)\n", name,
                        bench_support::Quantile(copies, 1.0));
        }
    }
    store = nullptr;
    return 0;
}
