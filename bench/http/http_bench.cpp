// HTTPConnection against the cheapest thing that could do its job, on one
// loopback server in one run:
//  (a) 10,000 GETs with 1, 8 and 64 in flight as frame tasks advanced by the
//      dispatcher with frames back to back, against the same GETs through a
//      bare libcurl multi loop;
//  (b) 600 GETs at 1 and at 64 in flight with frames paced at 60 per second,
//      as a game runs them: requests per second and frames per completed
//      chained request show what the hand-off to the frame costs;
//  (c) the main thread's frame step (p99) while 1,000 transfers stream in,
//      against the same frame advancing 1,000 plain tasks that only yield
//      NextFrame, and against an empty frame. Frames run 1 ms apart, as a
//      game's frames run apart, so the step meets caches the way it would.
//      The streams come from one event-driven server thread, so the load on
//      the machine is what the client side costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "bench/http/bare_curl_gets.h"
#include "bench/http/bench_server.h"
#include "bench/http/main_thread.h"
#include "bench/http/stream_server.h"
#include "bench/support/ratio_reporter.h"
#include "framework/connections/http/http_connection.h"
#include "framework/settings/backyard_settings.h"
#include "platform/http/http_client.h"
#include "platform/http/http_request.h"

namespace http_bench {
namespace {

using bench_support::Goal;
using VelderFramework::BackyardSettings;
using VelderFramework::HTTPConnection;

constexpr int kRequests = 10'000;
constexpr int kPacedRequests = 600;
constexpr int kMaxInFlight = 64;
constexpr int kStreams = 1'000;
constexpr int kSampledFrames = 3'000;
constexpr std::chrono::microseconds kFramePeriod{1'000};
constexpr std::chrono::microseconds kPacedFramePeriod{16'667};  // 60 frames per second
constexpr double kStreamTimeoutSec = 120.0;

// `total` GETs of /small, `inFlight` at a time: each answer's callback issues
// the next request of its chain. Frames run `period` apart (0: back to back).
// Returns the frames it took, or -1 when not every answer was a 200.
int ChainedGets(BenchServer& server, int total, int inFlight, std::chrono::microseconds period) {
    MainThread main;
    platform::HttpClient client;
    const HTTPConnection connection(main.clock, client);
    const std::string url = server.Url("/small");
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
                if (issued < total) issue();
            },
            [&](const std::string&, int, const std::string&, const HTTPConnection::ResponseHeaders&) {
                ++finished;
                if (issued < total) issue();
            },
            BackyardSettings::HTTP_TIMEOUT_SEC));
    };
    for (int i = 0; i < inFlight; ++i) issue();
    int frames = 0;
    auto next = std::chrono::steady_clock::now();
    while (finished < total) {
        if (period.count() > 0) {
            std::this_thread::sleep_until(next);
            next += period;
        }
        main.engine.RunFrame();
        ++frames;
    }
    return ok == total ? frames : -1;
}

// Argument: requests in flight.
void BM_HttpConnectionGets(benchmark::State& state, BenchServer* server) {
    const int inFlight = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const int frames = ChainedGets(*server, kRequests, inFlight, std::chrono::microseconds{0});
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        if (frames < 0) state.SkipWithError("not every request was answered 200");
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_BareCurlMultiGets(benchmark::State& state, BenchServer* server) {
    const int inFlight = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const int ok = BareCurlGets(server->Url("/small"), kRequests, inFlight);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        if (ok != kRequests) state.SkipWithError("not every request was answered 200");
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

// Argument: requests in flight; frames at 60 per second.
void BM_HttpConnectionGetsPaced(benchmark::State& state, BenchServer* server) {
    const int inFlight = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const int frames = ChainedGets(*server, kPacedRequests, inFlight, kPacedFramePeriod);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(seconds);
        if (frames < 0) {
            state.SkipWithError("not every request was answered 200");
            continue;
        }
        state.counters["req_per_s"] = kPacedRequests / seconds;
        state.counters["frames_per_req"] = static_cast<double>(frames) * inFlight / kPacedRequests;
    }
}

// The iteration's time is the p99 frame step, so the ratios compare p99s.
void ReportSteps(benchmark::State& state, const std::vector<double>& steps) {
    const double p99 = Percentile(steps, 0.99);
    state.SetIterationTime(p99);
    state.counters["p50_us"] = Percentile(steps, 0.50) * 1e6;
    state.counters["p99_us"] = p99 * 1e6;
    state.counters["max_us"] = Percentile(steps, 1.0) * 1e6;
}

void BM_FrameStepTransfersInFlight(benchmark::State& state, StreamServer* server) {
    for (auto _ : state) {
        MainThread main;
        platform::HttpClient client;
        const HTTPConnection connection(main.clock, client);
        const std::string url = server->Url();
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

// The baseline: the same frame advancing 1,000 tasks that only yield NextFrame.
void BM_FrameStepPlainTasks(benchmark::State& state, StreamServer* /*no traffic*/) {
    for (auto _ : state) {
        MainThread main;
        int finished = 0;
        std::atomic<bool> stop{false};
        for (int i = 0; i < kStreams; ++i) main.dispatcher->Commit(YieldFramesUntil(stop, finished));
        main.engine.RunFrames(2);  // started, and past their first step
        const std::vector<double> steps = main.SampleFrameSteps(kSampledFrames, kFramePeriod);
        stop.store(true);
        main.engine.RunFrames(2);
        ReportSteps(state, steps);
        if (finished != kStreams) state.SkipWithError("the plain tasks did not all run");
    }
}

// A frame with no task at all: the floor under every frame step.
void BM_FrameStepEmpty(benchmark::State& state, StreamServer* /*no traffic*/) {
    for (auto _ : state) {
        MainThread main;
        main.engine.RunFrames(2);
        ReportSteps(state, main.SampleFrameSteps(kSampledFrames, kFramePeriod));
    }
}

// The diagnosis of (c): the same 1,000 transfers stream in through the same
// client, but the frame advances plain tasks. Against plain tasks with nothing
// in flight it shows what the load alone (network thread, server, caches)
// costs a frame; against BM_FrameStepTransfersInFlight, what the request
// tasks themselves cost under that load.
void BM_FrameStepPlainTasksWhileStreaming(benchmark::State& state, StreamServer* server) {
    for (auto _ : state) {
        MainThread main;
        platform::HttpClient client;
        server->HoldStreams();
        std::vector<std::shared_ptr<platform::HttpRequest>> requests;
        for (int i = 0; i < kStreams; ++i) {
            requests.push_back(std::make_shared<platform::HttpRequest>(platform::HttpMethod::Get, server->Url()));
            client.Send(requests.back());
        }
        int finished = 0;
        std::atomic<bool> stop{false};
        for (int i = 0; i < kStreams; ++i) main.dispatcher->Commit(YieldFramesUntil(stop, finished));
        const bool allStreaming = main.RunFramesUntil([&] { return server->StreamingCount() == kStreams; },
                                                      kFramePeriod, std::chrono::seconds(30));
        const std::vector<double> steps = main.SampleFrameSteps(kSampledFrames, kFramePeriod);
        const bool stillStreaming = server->StreamingCount() == kStreams;
        server->ReleaseStreams();
        stop.store(true);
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

// Repetitions interleaved at random with the others; the ratios pair them.
void Register(BenchServer& server, StreamServer& streams) {
    const auto timed = [&](const char* name, void (*run)(benchmark::State&, BenchServer*), int repetitions,
                           benchmark::TimeUnit unit) {
        return benchmark::RegisterBenchmark(name, run, &server)
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->UseManualTime()
            ->Unit(unit);
    };
    for (const auto& [name, run] : {std::pair{"BM_HttpConnectionGets", &BM_HttpConnectionGets},
                                    std::pair{"BM_BareCurlMultiGets", &BM_BareCurlMultiGets}}) {
        timed(name, run, 7, benchmark::kMillisecond)->Arg(1)->Arg(8)->Arg(kMaxInFlight);
    }
    // One run each: at one in flight it takes a good ten seconds of paced frames.
    timed("BM_HttpConnectionGetsPaced", BM_HttpConnectionGetsPaced, 1, benchmark::kMillisecond)
        ->Arg(1)
        ->Arg(kMaxInFlight);
    const auto frames = [&](const char* name, void (*run)(benchmark::State&, StreamServer*)) {
        benchmark::RegisterBenchmark(name, run, &streams)
            ->Iterations(1)
            ->Repetitions(5)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    };
    frames("BM_FrameStepTransfersInFlight", BM_FrameStepTransfersInFlight);
    frames("BM_FrameStepPlainTasks", BM_FrameStepPlainTasks);
    frames("BM_FrameStepEmpty", BM_FrameStepEmpty);
    frames("BM_FrameStepPlainTasksWhileStreaming", BM_FrameStepPlainTasksWhileStreaming);
}

void PrintPaced(const bench_support::RatioReporter& reporter, int inFlight) {
    const std::string name = "BM_HttpConnectionGetsPaced/" + std::to_string(inFlight);
    const auto rate = reporter.Counter(name, "req_per_s");
    const auto frames = reporter.Counter(name, "frames_per_req");
    if (rate.empty() || frames.empty()) {
        std::printf("paced, %d in flight: n/a\n", inFlight);
        return;
    }
    std::printf("paced at 60 frames/s, %d GETs at %d in flight: %.1f requests/s, %.2f frames per chained request\n",
                kPacedRequests, inFlight, bench_support::Quantile(rate, 0.5), bench_support::Quantile(frames, 0.5));
}

}  // namespace
}  // namespace http_bench

int main(int argc, char** argv) {
    if (!bench_support::InitializeInterleaved(argc, argv)) return 1;

    // One server for every request benchmark of the run: a thread for each
    // connection, with room to spare; one thread for all the streams.
    http_bench::BenchServer server(2 * http_bench::kMaxInFlight + 64);
    http_bench::StreamServer streams;
    http_bench::Register(server, streams);

    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\ntime ratios, ours / baseline:\n");
    for (const int inFlight : {1, 8, http_bench::kMaxInFlight}) {
        const std::string arg = "/" + std::to_string(inFlight);
        reporter.PrintRatio("10,000 GETs at " + std::to_string(inFlight) +
                                " in flight, HTTPConnection frame tasks / bare libcurl multi loop",
                            "BM_HttpConnectionGets" + arg, "BM_BareCurlMultiGets" + arg, bench_support::Goal::AtMost, 1.15);
    }
    http_bench::PrintPaced(reporter, 1);
    http_bench::PrintPaced(reporter, http_bench::kMaxInFlight);
    reporter.PrintRatio("frame step p99, 1,000 transfers in flight / 1,000 plain NextFrame tasks",
                        "BM_FrameStepTransfersInFlight", "BM_FrameStepPlainTasks", bench_support::Goal::AtMost, 2.0);
    reporter.PrintShare("against an empty frame (in flight / empty)", "BM_FrameStepTransfersInFlight",
                        "BM_FrameStepEmpty");
    reporter.PrintShare("of which the load alone (plain tasks while the transfers stream / plain tasks)",
                        "BM_FrameStepPlainTasksWhileStreaming", "BM_FrameStepPlainTasks");
    reporter.PrintShare("and the request tasks under that load (in flight / plain tasks while streaming)",
                        "BM_FrameStepTransfersInFlight", "BM_FrameStepPlainTasksWhileStreaming");
    return 0;
}
