// The demo server's bundle host against nginx serving the same folder with
// its documented static-host configuration (sendfile on, one worker process
// as the server has one event thread, a line in an access log for every
// answer as the server logs one): one 256 MiB file
// fetched whole by 8 clients at once, and 2,000 files of 64 KiB (each four
// times) shared out among 64 clients on keep-alive connections. Printed: the throughput ratio
// (goal >= 0.9 of nginx's) and the ratio of the server process's CPU time to
// nginx's (goal <= 1.5), repetitions interleaved so each pair met about the
// same load.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bundle_host/bundle_clients.h"
#include "bench/support/ratio_reporter.h"
#include "tests/server/support/child_process.h"
#include "tests/server/support/server_farm.h"

namespace bundle_host_bench {
namespace {

constexpr std::uint64_t kLargeBytes = 256ull * 1024 * 1024;
constexpr int kLargeClients = 8;
constexpr std::uint64_t kSmallBytes = 64 * 1024;
constexpr int kSmallFiles = 2000;
constexpr int kSmallClients = 64;
// Each small file is fetched this often in a repetition, so that one lasts
// long enough for the CPU time's clock ticks.
constexpr int kSmallPasses = 4;
// How long the demo server may take to write its port file.
constexpr auto kStartLimit = std::chrono::seconds(30);

// A server under test: the port the clients connect to, and the process whose CPU time is charged
// for the answers.
struct Host {
    std::uint16_t port = 0;
    int pid = 0;
};

// One workload: the requests of a round, the length each answer must have, and the number of
// client threads. Benchmarks keep pointers to it, so it must outlive the run.
struct Shape {
    std::vector<std::string> paths;
    std::uint64_t length = 0;
    int clients = 0;
};

// Writes `size` random bytes, refilling a 64 KiB block before each write so that the content does
// not repeat from block to block. Memory use stays at one block even for the large file.
void WriteFile(const std::filesystem::path& file, std::uint64_t size, std::mt19937_64& random) {
    std::vector<std::uint64_t> block(64 * 1024 / sizeof(std::uint64_t));
    std::ofstream out(file, std::ios::binary);
    for (std::uint64_t written = 0; written < size;) {
        for (auto& word : block) word = random();
        // Cuts the last write short: a size of 100 KiB is written as 64 and then 36.
        const auto n = std::min<std::uint64_t>(size - written, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

// Runs one whole Download for each iteration and reports its wall time, with the server's CPU time
// as a counter. The clients' own CPU time is not in that counter, since only the host's pid is
// read.
void Serve(benchmark::State& state, const Host* host, const Shape* shape) {
    for (auto _ : state) {
        // The CPU readings lie outside the two clock readings, so the time spent on /proc does not
        // count as download time.
        const double cpuBefore = ProcessCpuSeconds(host->pid);
        const auto begin = std::chrono::steady_clock::now();
        const Downloads done = Download(host->port, shape->paths, shape->length, shape->clients);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        // Assigned, not added up, so it holds the last iteration's value; with the single
        // iteration set in main, that is the whole repetition.
        state.counters["cpu_seconds"] = ProcessCpuSeconds(host->pid) - cpuBefore;
        if (!done.failure.empty()) state.SkipWithError(done.failure.c_str());
    }
    // Computed from the plan rather than from what arrived, which agrees when the round had no
    // failure.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * shape->paths.size() * shape->length));
}

}  // namespace
}  // namespace bundle_host_bench

int main(int argc, char** argv) {
    using namespace bundle_host_bench;
    if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
    // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/bundle_host_bench_XXXXXX";
    const std::filesystem::path directory = ::mkdtemp(pattern);
    const auto folder = directory / "published";
    std::filesystem::create_directories(folder / "small");
    // The fixed seed gives the same files on every run, and sharing one generator makes the files
    // differ from each other.
    std::mt19937_64 random(34);
    WriteFile(folder / "large.bin", kLargeBytes, random);
    // The same path once for each client, so a repetition moves 8 times 256 MiB, or 2 GiB.
    Shape large{std::vector<std::string>(kLargeClients, "/bundles/large.bin"), kLargeBytes, kLargeClients};
    Shape small{{}, kSmallBytes, kSmallClients};
    for (int i = 0; i < kSmallFiles; ++i) WriteFile(folder / "small" / (std::to_string(i) + ".bin"), kSmallBytes, random);
    // Goes through all the files before starting over, so two requests for the same file are 2,000
    // places apart in the list. The four passes make 8,000 requests and 500 MiB.
    for (int pass = 0; pass < kSmallPasses; ++pass) {
        for (int i = 0; i < kSmallFiles; ++i) small.paths.push_back("/bundles/small/" + std::to_string(i) + ".bin");
    }

    // Declared outside the try block because the results are read from it after the servers are
    // gone.
    bench_support::RatioReporter reporter;
    int status = 0;
    try {
        const auto portFile = directory / "server.port";
        server_testing::ChildProcess::Options child;
        child.log = directory / "server.log";
        server_testing::ChildProcess server({VELDER_DEMO_SERVER, "serve", "--port", "0", "--port-file", portFile.string(),
                                             "--data-dir", (directory / "data").string(), "--reset", "--no-demo-account",
                                             "--no-address-limits", "--bundle-dir", folder.string()},
                                            child);
        const auto end = std::chrono::steady_clock::now() + kStartLimit;
        // An existing but still empty file is not enough, since the port is read from it right
        // after the loop.
        while (!std::filesystem::exists(portFile) || std::filesystem::file_size(portFile) == 0) {
            // A server that has already exited ends the wait at once instead of using up the
            // limit.
            if (!server.Running() || std::chrono::steady_clock::now() >= end)
                throw std::runtime_error("the server did not start; see " + child.log.string());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::string portText;
        std::ifstream(portFile) >> portText;
        // Both Host objects are passed by address to the benchmarks, so they must stay alive until
        // RunSpecifiedBenchmarks returns.
        Host ours{static_cast<std::uint16_t>(std::stoi(portText)), server.Pid()};
        const std::uint16_t nginxPort = server_testing::FreeLoopbackPort();
        auto nginx = server_testing::StartStaticBundleHost(directory / "nginx", nginxPort, folder,
                                                           directory / "nginx" / "access.log");
        Host theirs{nginxPort, nginx->Pid()};

        const auto add = [](const char* name, const Host* host, const Shape* shape) {
            // One iteration makes each repetition exactly one round of downloads, and manual time
            // takes the duration that Serve sets instead of the library's own measurement.
            benchmark::RegisterBenchmark(name, Serve, host, shape)
                ->Iterations(1)
                ->Repetitions(5)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        };
        add("BM_BundleHost/large/ours", &ours, &large);
        add("BM_BundleHost/large/nginx", &theirs, &large);
        add("BM_BundleHost/small/ours", &ours, &small);
        add("BM_BundleHost/small/nginx", &theirs, &small);
        // Must stay within this block: the server, nginx and both Host objects are its locals.
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_bundle_host: %s\n", e.what());
        // The error is remembered rather than returned at once, so the temporary folder is still
        // removed below.
        status = 1;
    }

    using bench_support::Goal;
    for (const char* shape : {"large", "small"}) {
        // These names must match the registered ones letter by letter, as results are looked up by
        // them.
        const std::string ours = std::string("BM_BundleHost/") + shape + "/ours";
        const std::string nginx = std::string("BM_BundleHost/") + shape + "/nginx";
        const std::string what = std::string(shape) == "large" ? "one 256 MiB file, 8 clients" : "2,000 files of 64 KiB, 64 clients";
        reporter.PrintRatio("bundle host / nginx, throughput (" + what + ")", ours, nginx, Goal::AtLeast, 0.9);
        // The counter's values for both hosts, as set by Serve. Lower is better here, so the goal
        // is an upper bound, unlike the throughput goal above.
        bench_support::PrintPairedRatio("bundle host / nginx, process CPU time (" + what + ")",
                                        reporter.Counter(ours, "cpu_seconds"), reporter.Counter(nginx, "cpu_seconds"),
                                        Goal::AtMost, 1.5);
        // The bytes of one repetition, 2048 MiB for the large shape and 500 MiB for the small one
        // once divided below.
        const double bytes = static_cast<double>(std::string(shape) == "large" ? large.paths.size() * large.length
                                                                                 : small.paths.size() * small.length);
        reporter.PrintRate(std::string("  ours, ") + shape, ours, bytes / (1024.0 * 1024.0), "MiB");
        reporter.PrintRate(std::string("  nginx, ") + shape, nginx, bytes / (1024.0 * 1024.0), "MiB");
    }
    // The string returned by the lambda lives until the end of this full statement, so its c_str()
    // is valid throughout the call.
    std::printf("  (load average when done: %s)\n", [] {
        std::string text;
        std::getline(std::ifstream("/proc/loadavg"), text);
        return text;
    }().c_str());
    // Comes after the try block, whose end has already destroyed the objects for both servers.
    std::filesystem::remove_all(directory);
    benchmark::Shutdown();
    return status;
}
