// HTTPConnection against the cheapest thing that could do its job, on one
// loopback server in one run:
//  (a) 10,000 GETs with 64 in flight as frame tasks advanced by the
//      dispatcher, against the same GETs through a bare libcurl multi loop;
//  (b) the main thread's frame step (p99) while 1,000 transfers stream in,
//      against the same frame with 1,000 tasks of the request task's shape
//      (the same done-flag test and clock read) and nothing in flight: what
//      having transfers in flight costs a frame. Frames run 1 ms apart, as a
//      game's frames run apart, so the step meets caches the way it would.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/http/bare_curl_gets.h"
#include "bench/http/bench_server.h"
#include "bench/http/main_thread.h"
#include "framework/connections/http/http_connection.h"
#include "framework/settings/backyard_settings.h"
#include "platform/http/http_client.h"
#include "platform/http/http_request.h"

namespace http_bench {
namespace {

using VelderFramework::BackyardSettings;
using VelderFramework::HTTPConnection;

constexpr int kRequests = 10'000;
constexpr int kInFlight = 64;
constexpr int kStreams = 1'000;
constexpr int kSampledFrames = 3'000;
constexpr std::chrono::microseconds kFramePeriod{1'000};
constexpr double kStreamTimeoutSec = 120.0;

void BM_HttpConnectionGets(benchmark::State& state, BenchServer* server) {
    for (auto _ : state) {
        MainThread main;
        platform::HttpClient client;
        const HTTPConnection connection(main.clock, client);
        const std::string url = server->Url("/small");
        int issued = 0;
        int finished = 0;
        int ok = 0;
        std::function<void()> issue = [&] {
            ++issued;
            main.dispatcher->Commit(connection.Get(
                "bench", std::nullopt, url,
                [&](const std::string&, int code, const HTTPConnection::ResponseHeaders&, const std::string&) {
                    ++finished;
                    if (code == 200) ++ok;
                    if (issued < kRequests) issue();
                },
                [&](const std::string&, int, const std::string&, const HTTPConnection::ResponseHeaders&) {
                    ++finished;
                    if (issued < kRequests) issue();
                },
                BackyardSettings::HTTP_TIMEOUT_SEC));
        };
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kInFlight; ++i) issue();
        while (finished < kRequests) main.engine.RunFrame();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        if (ok != kRequests) state.SkipWithError("not every request was answered 200");
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_BareCurlMultiGets(benchmark::State& state, BenchServer* server) {
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const int ok = BareCurlGets(server->Url("/small"), kRequests, kInFlight);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        if (ok != kRequests) state.SkipWithError("not every request was answered 200");
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

// The iteration's time is the p99 frame step, so the medians compare p99s.
void ReportSteps(benchmark::State& state, const std::vector<double>& steps) {
    const double p99 = Percentile(steps, 0.99);
    state.SetIterationTime(p99);
    state.counters["p50_us"] = Percentile(steps, 0.50) * 1e6;
    state.counters["p99_us"] = p99 * 1e6;
    state.counters["max_us"] = Percentile(steps, 1.0) * 1e6;
}

void BM_FrameStepTransfersInFlight(benchmark::State& state, BenchServer* server) {
    for (auto _ : state) {
        MainThread main;
        platform::HttpClient client;
        const HTTPConnection connection(main.clock, client);
        const std::string url = server->Url("/stream");
        int finished = 0;
        server->HoldStreams();
        for (int i = 0; i < kStreams; ++i) {
            main.dispatcher->Commit(connection.Get(
                "stream", std::nullopt, url,
                [&](const std::string&, int, const HTTPConnection::ResponseHeaders&, const std::string&) { ++finished; },
                [&](const std::string&, int, const std::string&, const HTTPConnection::ResponseHeaders&) { ++finished; },
                kStreamTimeoutSec));
        }
        const bool allStreaming = main.RunFramesUntil([&] { return server->StreamingCount() == kStreams; },
                                                      kFramePeriod, std::chrono::seconds(30));
        const std::vector<double> steps = main.SampleFrameSteps(kSampledFrames, kFramePeriod);
        const bool stillStreaming = server->StreamingCount() == kStreams && finished == 0;
        server->ReleaseStreams();
        const bool ended = main.RunFramesUntil([&] { return finished == kStreams; }, kFramePeriod,
                                               std::chrono::seconds(30));
        ReportSteps(state, steps);
        if (!allStreaming || !stillStreaming || !ended) state.SkipWithError("the transfers were not all in flight");
    }
}

void BM_FrameStepNoneInFlight(benchmark::State& state, BenchServer* /*no traffic*/) {
    for (auto _ : state) {
        MainThread main;
        int finished = 0;
        std::vector<std::shared_ptr<std::atomic<bool>>> flags;
        for (int i = 0; i < kStreams; ++i) {
            flags.push_back(std::make_shared<std::atomic<bool>>(false));
            main.dispatcher->Commit(PollLikeARequest(main.clock, flags.back(), kStreamTimeoutSec, finished));
        }
        main.engine.RunFrames(2);  // started, and past their first step
        const std::vector<double> steps = main.SampleFrameSteps(kSampledFrames, kFramePeriod);
        for (auto& flag : flags) flag->store(true, std::memory_order_release);
        main.engine.RunFrames(2);
        ReportSteps(state, steps);
        if (finished != kStreams) state.SkipWithError("the polling tasks did not all run");
    }
}

// The diagnosis of (b): the same 1,000 transfers stream in through the same
// client, but the frame polls plain tasks of the request task's shape. Against
// none in flight it shows what the load alone (network thread, server, caches)
// costs a frame; against BM_FrameStepTransfersInFlight, what the request
// tasks themselves cost under that load.
void BM_FrameStepPlainTasksWhileStreaming(benchmark::State& state, BenchServer* server) {
    for (auto _ : state) {
        MainThread main;
        platform::HttpClient client;
        server->HoldStreams();
        std::vector<std::shared_ptr<platform::HttpRequest>> requests;
        for (int i = 0; i < kStreams; ++i) {
            requests.push_back(std::make_shared<platform::HttpRequest>(platform::HttpMethod::Get, server->Url("/stream")));
            client.Send(requests.back());
        }
        int finished = 0;
        std::vector<std::shared_ptr<std::atomic<bool>>> flags;
        for (int i = 0; i < kStreams; ++i) {
            flags.push_back(std::make_shared<std::atomic<bool>>(false));
            main.dispatcher->Commit(PollLikeARequest(main.clock, flags.back(), kStreamTimeoutSec, finished));
        }
        const bool allStreaming = main.RunFramesUntil([&] { return server->StreamingCount() == kStreams; },
                                                      kFramePeriod, std::chrono::seconds(30));
        const std::vector<double> steps = main.SampleFrameSteps(kSampledFrames, kFramePeriod);
        const bool stillStreaming = server->StreamingCount() == kStreams;
        server->ReleaseStreams();
        for (auto& flag : flags) flag->store(true, std::memory_order_release);
        const bool ended = main.RunFramesUntil(
            [&] {
                for (const auto& request : requests) {
                    if (!request->IsDone()) return false;
                }
                return finished == kStreams;
            },
            kFramePeriod, std::chrono::seconds(30));
        ReportSteps(state, steps);
        if (!allStreaming || !stillStreaming || !ended) state.SkipWithError("the transfers were not all in flight");
    }
}

// Seven (three) repetitions each, interleaved at random with the others; the
// ratios use the medians, which a busy machine disturbs far less than one run.
void Register(BenchServer& server) {
    const auto gets = [&](const char* name, void (*run)(benchmark::State&, BenchServer*)) {
        benchmark::RegisterBenchmark(name, run, &server)
            ->Iterations(1)
            ->Repetitions(7)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    const auto frames = [&](const char* name, void (*run)(benchmark::State&, BenchServer*)) {
        benchmark::RegisterBenchmark(name, run, &server)
            ->Iterations(1)
            ->Repetitions(3)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    };
    gets("BM_HttpConnectionGets", BM_HttpConnectionGets);
    gets("BM_BareCurlMultiGets", BM_BareCurlMultiGets);
    frames("BM_FrameStepTransfersInFlight", BM_FrameStepTransfersInFlight);
    frames("BM_FrameStepNoneInFlight", BM_FrameStepNoneInFlight);
    frames("BM_FrameStepPlainTasksWhileStreaming", BM_FrameStepPlainTasksWhileStreaming);
}

// Keeps each benchmark's median time for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times_[name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Iteration && !times_.contains(name)) {
                times_[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Ours over the baseline; both are times, so lower is better.
    void PrintRatio(const char* label, const char* ours, const char* baseline, const char* unit, double goal) const {
        const auto o = times_.find(ours);
        const auto b = times_.find(baseline);
        if (o == times_.end() || b == times_.end()) {
            std::printf("ratio %s: n/a (goal <= %.2f)\n", label, goal);
            return;
        }
        const double ratio = o->second / b->second;
        std::printf("ratio %s: %.3f (%.1f %s / %.1f %s; goal <= %.2f)%s\n", label, ratio, o->second, unit, b->second,
                    unit, goal, ratio <= goal ? "" : "  ABOVE GOAL");
    }

    // A ratio that explains another, without a goal of its own.
    void PrintShare(const char* label, const char* ours, const char* baseline, const char* unit) const {
        const auto o = times_.find(ours);
        const auto b = times_.find(baseline);
        if (o == times_.end() || b == times_.end()) {
            std::printf("  %s: n/a\n", label);
            return;
        }
        std::printf("  %s: %.3f (%.1f %s / %.1f %s)\n", label, o->second / b->second, o->second, unit, b->second,
                    unit);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace
}  // namespace http_bench

int main(int argc, char** argv) {
    // Repetitions interleaved, so a change in the machine's load falls on both
    // sides of a ratio. A flag on the command line still wins, coming later.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args{argv[0], interleave};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    // One server for every benchmark of the run: a thread for each stream and
    // for each connection of the request benchmarks, with room to spare.
    http_bench::BenchServer server(http_bench::kStreams + 2 * http_bench::kInFlight + 64);
    http_bench::Register(server);

    http_bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.PrintRatio("10,000 GETs at 64 in flight, HTTPConnection frame tasks / bare libcurl multi loop",
                        "BM_HttpConnectionGets", "BM_BareCurlMultiGets", "ms", 1.15);
    reporter.PrintRatio("frame step p99, 1,000 transfers in flight / none in flight", "BM_FrameStepTransfersInFlight",
                        "BM_FrameStepNoneInFlight", "us", 2.0);
    reporter.PrintShare("of which the load alone (plain tasks while the transfers stream / none in flight)",
                        "BM_FrameStepPlainTasksWhileStreaming", "BM_FrameStepNoneInFlight", "us");
    reporter.PrintShare("and the request tasks under that load (in flight / plain tasks while streaming)",
                        "BM_FrameStepTransfersInFlight", "BM_FrameStepPlainTasksWhileStreaming", "us");
    return 0;
}
