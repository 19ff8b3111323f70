// Bundle archives and bundle downloads against the cheapest thing that does
// the same job, in one run:
//  (a) opening a 16 MiB archive and reading its one large asset, against
//      reading the same bytes from a plain file;
//  (b) downloading a 16 MiB bundle through the bundle download request (CRC
//      while streaming, archive check, move into the storage cache), against
//      a bare libcurl transfer writing the same file, from one loopback server.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "platform/bundles/asset_bundle.h"
#include "platform/bundles/bundle_archive_writer.h"
#include "platform/bundles/bundle_crc.h"
#include "platform/bundles/bundle_download_request.h"
#include "platform/storage/atomic_file.h"

namespace {

constexpr std::size_t kBundleBytes = 16u << 20;

// The inputs the four benchmarks share: the archive and its bare payload on disk, and the same
// archive served over HTTP. Building it is slow next to one iteration, so main does it once.
struct Fixture {
    std::filesystem::path dir;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> archive;
    std::uint32_t crc = 0;
    httplib::Server server;
    std::thread thread;
    int port = 0;

    Fixture() {
        dir = std::filesystem::temp_directory_path() / ("velder-bundle-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        payload.resize(kBundleBytes);
        std::uint32_t x = 12345;
        // A linear congruential generator with a fixed seed, so the payload is the same on each
        // run. The step wraps modulo 2^32, and the top byte is taken because the low bits of such
        // a generator repeat after short periods.
        for (auto& byte : payload) byte = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        platform::BundleArchiveWriter writer;
        writer.AddText("readme", "bench");
        writer.AddBytes("payload", payload);
        archive = writer.Build();
        // Taken over the finished archive and not the payload, since the archive is what the
        // download request receives.
        crc = platform::BundleCrc::Of(archive);
        platform::WriteFileAtomically(dir / "archive.bundle", archive);
        platform::WriteFileAtomically(dir / "plain.bin", payload);

        const std::string body(archive.begin(), archive.end());
        server.Get("/bundle", [body](const httplib::Request&, httplib::Response& response) {
            // This copies the 16 MiB body for each answer, a cost that both download benchmarks
            // carry alike.
            response.set_content(body, "application/octet-stream");
        });
        // Binding comes before the thread starts, so the port is known to Url() and
        // listen_after_bind has a socket to listen on.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Fixture() {
        // The server thread must end before the members it uses are destroyed. Errors from
        // removing the directory go into `ignored`, because an exception must not leave a
        // destructor.
        server.stop();
        thread.join();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/bundle"; }
};

// Benchmark functions receive only their State, so the shared fixture reaches them through this
// pointer. It refers to a local of main and must be set before the benchmarks run.
Fixture* fixture = nullptr;

void BM_OpenArchiveAndReadAsset(benchmark::State& state) {
    for (auto _ : state) {
        auto opened = platform::AssetBundle::Open(fixture->dir / "archive.bundle");
        // Open returns a variant, so this is null when it holds no bundle. A failed open and a
        // missing asset both end as a null `asset` and are reported by one check.
        auto* bundle = std::get_if<std::shared_ptr<platform::AssetBundle>>(&opened);
        auto asset = bundle ? (*bundle)->LoadAsset("payload", platform::BundleAssetType::Bytes) : nullptr;
        if (!asset) state.SkipWithError("the archive did not give its asset");
        benchmark::DoNotOptimize(asset);
    }
}

// The baseline reads as directly as a program can: one sized buffer, read(2).
void BM_ReadPlainFile(benchmark::State& state) {
    for (auto _ : state) {
        const int fd = ::open((fixture->dir / "plain.bin").c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        ::fstat(fd, &info);
        // The vector zeroes its bytes before the read fills them, so that cost is part of the
        // baseline.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        // One read may return less than was asked for, so the loop goes on from `done`. End of
        // file (0) or an error (-1) stops it with `done` short of the size, which the check below
        // then reports.
        for (ssize_t got; done < bytes.size() && (got = ::read(fd, bytes.data() + done, bytes.size() - done)) > 0;)
            done += static_cast<std::size_t>(got);
        ::close(fd);
        if (done != kBundleBytes) state.SkipWithError("the plain file did not read");
        benchmark::DoNotOptimize(bytes);
    }
}

// The pool, client and cache are built once, outside the loop, and the cache is ready before
// timing starts, so their start-up is not measured.
void BM_BundleDownloadRequest(benchmark::State& state) {
    platform::WorkerPool workers(2);
    platform::HttpClient client;
    platform::BundleStorageCache cache(fixture->dir / "cache", workers);
    cache.WaitUntilReady();
    // Dereferenced without a check, so the literal must stay one that Parse accepts.
    const auto hash = *platform::VersionHash::Parse("0123456789abcdef0123456789abcdef");
    for (auto _ : state) {
        state.PauseTiming();
        workers.WaitIdle();  // the last bundle's sync to the disk ends outside the measured time
        // Each iteration asks for the same hash, so a bundle left in the cache could turn the next
        // download into a cache hit.
        cache.ClearAll();
        state.ResumeTiming();
        platform::BundleDownloadRequest request(cache, client, fixture->Url(), hash, fixture->crc);
        request.Send();
        // Polled as a fast frame loop would, leaving the cores to the transfer.
        while (!request.IsDone()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (!request.OpenedBundle()) state.SkipWithError("the bundle did not arrive");
    }
}

// libcurl aborts the transfer when the callback returns anything but the byte count it was given.
// fwrite counts items, hence the product; a full disk gives a smaller number and ends the transfer
// with an error.
std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// One easy handle serves all iterations, which lets libcurl keep its connection to the server open
// between transfers.
void BM_BareCurlToFile(benchmark::State& state) {
    CURL* easy = curl_easy_init();
    const std::string url = fixture->Url();
    const auto path = fixture->dir / "curl.bin";
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteToFile);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);  // the request's own buffer size: same reads
        const CURLcode result = curl_easy_perform(easy);
        // Closing falls inside the measured time, so flushing the last buffered bytes counts,
        // though nothing forces them onto the disk.
        std::fclose(file);
        if (result != CURLE_OK) state.SkipWithError("the bare transfer failed");
    }
    curl_easy_cleanup(easy);
}

// Prints what the console reporter prints and keeps each benchmark's median for the ratios shown
// after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Single repetitions are passed over. The library makes aggregates only from two
            // repetitions up, so with one there is no median and the ratio prints as n/a. The key
            // is the bare function name, without suffixes such as the repetition count, so
            // PrintRatio finds it by the registered name.
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatio(const char* label, const char* ours, const char* baseline, double goal) const {
        const auto o = medians_.find(ours);
        const auto b = medians_.find(baseline);
        if (o == medians_.end() || b == medians_.end()) {
            std::printf("ratio %s: n/a\n", label);
            return;
        }
        const double ratio = o->second / b->second;
        // The times are labelled ms, which holds because main registers each benchmark with
        // kMillisecond.
        std::printf("ratio %s: %.3f (%.2f ms / %.2f ms", label, ratio, o->second, b->second);
        // A goal of 0 means none. With a goal of 1.1, 12 ms over 10 ms gives 1.200 and is marked,
        // but the exit code stays 0.
        if (goal > 0) std::printf("; goal <= %.2f)%s\n", goal, ratio <= goal ? "" : "  ABOVE GOAL");
        else std::printf(")\n");
    }

private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
    // Done while the program has not yet started the server thread or made a curl handle, as
    // libcurl's global set-up should come first.
    curl_global_init(CURL_GLOBAL_DEFAULT);

    Fixture shared;
    fixture = &shared;
    for (auto* b : {benchmark::RegisterBenchmark("BM_OpenArchiveAndReadAsset", BM_OpenArchiveAndReadAsset),
                    benchmark::RegisterBenchmark("BM_ReadPlainFile", BM_ReadPlainFile),
                    benchmark::RegisterBenchmark("BM_BundleDownloadRequest", BM_BundleDownloadRequest),
                    benchmark::RegisterBenchmark("BM_BareCurlToFile", BM_BareCurlToFile)}) {
        // Of seven repetitions the median is the fourth smallest, so one slow run does not move
        // the ratio much.
        b->Repetitions(7)->Unit(benchmark::kMillisecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.PrintRatio("open a 16 MiB archive and read its asset / read the same bytes from a plain file",
                        "BM_OpenArchiveAndReadAsset", "BM_ReadPlainFile", 0);
    reporter.PrintRatio("download a 16 MiB bundle through the request (CRC while streaming, into the cache) / "
                        "bare libcurl writing the same file",
                        "BM_BundleDownloadRequest", "BM_BareCurlToFile", 1.1);
    return 0;
}
