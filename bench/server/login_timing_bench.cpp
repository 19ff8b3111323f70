// Whether a failed log-in tells if its mail address has an account: wrong
// passwords for a known address against log-ins for unknown addresses, on one
// in-process server (system clock, data in a temporary directory, the
// default password rounds, the failure waits set out of the way). The two
// must take the same time: the ratio's goal is 0.8 to 1.25.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "bench/support/ratio_reporter.h"
#include "platform/clock/system_clock.h"
#include "platform/log/log.h"
#include "bench/server/bench_game_server.h"
#include "server/core/game_server.h"

namespace login_timing_bench {
namespace {

constexpr int kLogInsPerRepetition = 8;

void FailedLogIns(benchmark::State& state, server_bench::BenchGameServer* server, bool knownMail) {
    int counter = 0;
    for (auto _ : state) {
        httplib::Client client("127.0.0.1", server->Port());
        client.set_keep_alive(true);
        client.set_read_timeout(std::chrono::seconds(10));
        bool refused = true;
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kLogInsPerRepetition; ++i) {
            const std::string mail = knownMail ? "demo@mirlo.test" : "nobody" + std::to_string(counter++) + "@mirlo.test";
            const std::string body = R"({"mail":")" + mail + R"(","password":"not-the-password"})";
            const auto result = client.Post("/backend/v1/login", body, "application/json");
            refused = refused && result && result->status == 401;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        if (!refused) state.SkipWithError("a log-in was not refused as 401");
    }
}

void BM_FailedLogInsKnownMail(benchmark::State& state, server_bench::BenchGameServer* server) { FailedLogIns(state, server, true); }
void BM_FailedLogInsUnknownMail(benchmark::State& state, server_bench::BenchGameServer* server) { FailedLogIns(state, server, false); }

}  // namespace
}  // namespace login_timing_bench

int main(int argc, char** argv) {
    if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
    const int quiet = platform::Log::AddSink([](platform::LogLevel, std::string_view) {}, platform::Log::DefaultSink::Silence);
    bench_support::RatioReporter reporter;
    {
        // The demo account is the known address; the failure waits are set out of the way.
        server_bench::BenchGameServer server([](game_server::ServerSettings& settings) {
            settings.demoAccount = game_server::DemoAccount{};
            settings.logins.failuresPerAccount = std::numeric_limits<int>::max();
            settings.logins.failuresPerAddress = std::numeric_limits<int>::max();
        });
        for (const auto& [name, run] : {std::pair{"BM_FailedLogInsKnownMail", &login_timing_bench::BM_FailedLogInsKnownMail},
                                        std::pair{"BM_FailedLogInsUnknownMail", &login_timing_bench::BM_FailedLogInsUnknownMail}}) {
            benchmark::RegisterBenchmark(name, run, &server)
                ->Iterations(1)
                ->Repetitions(7)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    platform::Log::RemoveSink(quiet);
    reporter.PrintRatio("failed log-ins: known mail / unknown mail (goal 0.8 to 1.25)", "BM_FailedLogInsKnownMail",
                        "BM_FailedLogInsUnknownMail", bench_support::Goal::AtMost, 1.25);
    reporter.PrintRatio("failed log-ins: unknown mail / known mail (goal 0.8 to 1.25)", "BM_FailedLogInsUnknownMail",
                        "BM_FailedLogInsKnownMail", bench_support::Goal::AtMost, 1.25);
    return 0;
}
