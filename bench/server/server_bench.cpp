// The demo game server against slow clients and against load, on one
// in-process server (system clock, data in a temporary directory):
//  (a) 50 boots, one connection each, while 200 slow clients (each from an
//      address of its own) hold a connection each and send one header line
//      every 2 seconds, against the same boots on a quiet server (the
//      baseline, same run);
//  (a') the same 50 boots from 127.0.0.1 while 127.0.0.2 floods the server:
//      1000 connections that send one byte each, opened again as soon as the
//      server closes them, against the quiet server;
//  (b) requests per second of a page route and of an API route (boot) with
//      64 clients, each on its own keep-alive connection;
//  (c) how long Stop takes while 64 clients hold idle keep-alive
//      connections, against a Stop with no client (each on a fresh server).

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "platform/clock/system_clock.h"
#include "platform/log/log.h"
#include "bench/server/bench_game_server.h"
#include "server/core/game_server.h"
#include "tests/server/support/connection_flood.h"
#include "tests/server/support/slow_clients.h"

namespace server_bench {
namespace {

constexpr int kBoots = 50;
constexpr std::size_t kSlowClients = 200;
constexpr int kSlowLinePeriodMs = 2'000;
constexpr std::size_t kFloodConnections = 1000;
constexpr int kFloodRenewMs = 250;
constexpr int kConcurrentClients = 64;
constexpr int kRequestsPerClient = 100;
const httplib::Headers kBootAuthorization = {{"Authorization", "bWxv"}};  // Base64 of the default boot credential

// Boots one after another, each on a connection of its own; false at the
// first that is not answered 200 in time.
bool Boots(std::uint16_t port, int count) {
    for (int i = 0; i < count; ++i) {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(std::chrono::seconds(3));
        client.set_read_timeout(std::chrono::seconds(3));
        const auto result = client.Post("/tq_mirlo/native_app/na_auth_boot.php", kBootAuthorization, "boot", "text/plain");
        if (!result || result->status != 200) return false;
    }
    return true;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_BootsQuiet(benchmark::State& state, BenchGameServer* server) {
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const bool ok = Boots(server->Port(), kBoots);
        state.SetIterationTime(Seconds(begin));
        if (!ok) state.SkipWithError("a boot was not answered");
    }
}

void BM_BootsWithSlowClients(benchmark::State& state, BenchGameServer* server) {
    for (auto _ : state) {
        const server_testing::SlowClients slow(server->Port(), kSlowClients, kSlowLinePeriodMs,
                                               server_testing::SlowClients::Sources::OneAddressEach);
        const auto begin = std::chrono::steady_clock::now();
        const bool ok = Boots(server->Port(), kBoots);
        state.SetIterationTime(Seconds(begin));
        if (slow.ConnectedCount() != kSlowClients) state.SkipWithError("not every slow client connected");
        else if (!ok) state.SkipWithError("a boot was not answered while slow clients were connected");
    }
}

void BM_BootsDuringFlood(benchmark::State& state, BenchGameServer* server) {
    for (auto _ : state) {
        const server_testing::ConnectionFlood flood(server->Port(), "127.0.0.2", kFloodConnections, kFloodRenewMs);
        const auto begin = std::chrono::steady_clock::now();
        const bool ok = Boots(server->Port(), kBoots);
        state.SetIterationTime(Seconds(begin));
        if (flood.Opened() < kFloodConnections) state.SkipWithError("the flood did not open its connections");
        else if (!ok) state.SkipWithError("a boot was not answered while another address flooded the server");
    }
}

// 64 clients on keep-alive connections, each sending its requests one after
// another; the iteration's time is the whole batch.
void Concurrent(benchmark::State& state, BenchGameServer* server, bool api) {
    for (auto _ : state) {
        std::atomic<int> ok{0};
        std::vector<std::thread> clients;
        const auto begin = std::chrono::steady_clock::now();
        for (int c = 0; c < kConcurrentClients; ++c) {
            clients.emplace_back([&] {
                httplib::Client client("127.0.0.1", server->Port());
                client.set_keep_alive(true);
                client.set_read_timeout(std::chrono::seconds(10));
                for (int i = 0; i < kRequestsPerClient; ++i) {
                    const auto result = api ? client.Post("/tq_mirlo/native_app/na_auth_boot.php", kBootAuthorization,
                                                          "boot", "text/plain")
                                            : client.Get("/tq_mirlo/native_app/na_login.php");
                    if (result && result->status == 200) ++ok;
                }
            });
        }
        for (auto& client : clients) client.join();
        state.SetIterationTime(Seconds(begin));
        if (ok != kConcurrentClients * kRequestsPerClient) state.SkipWithError("not every request was answered 200");
    }
    state.SetItemsProcessed(state.iterations() * kConcurrentClients * kRequestsPerClient);
}

void StopWith(benchmark::State& state, int idleClients) {
    for (auto _ : state) {
        BenchGameServer server;
        std::vector<std::unique_ptr<httplib::Client>> clients;
        bool ok = true;
        for (int i = 0; i < idleClients; ++i) {
            clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", server.Port()));
            clients.back()->set_keep_alive(true);
            const auto result = clients.back()->Get("/tq_mirlo/native_app/na_login.php");
            ok = ok && result && result->status == 200;
        }
        const auto begin = std::chrono::steady_clock::now();
        server.Stop();
        state.SetIterationTime(Seconds(begin));
        if (!ok) state.SkipWithError("a client was not answered");
    }
}

void BM_StopWithIdleKeepAlive(benchmark::State& state, BenchGameServer*) { StopWith(state, kConcurrentClients); }
void BM_StopQuiet(benchmark::State& state, BenchGameServer*) { StopWith(state, 0); }

void BM_PageRequests64Clients(benchmark::State& state, BenchGameServer* server) { Concurrent(state, server, false); }
void BM_ApiRequests64Clients(benchmark::State& state, BenchGameServer* server) { Concurrent(state, server, true); }

void Register(BenchGameServer& server) {
    const auto add = [&](const char* name, void (*run)(benchmark::State&, BenchGameServer*), int repetitions) {
        benchmark::RegisterBenchmark(name, run, &server)
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    add("BM_BootsQuiet", BM_BootsQuiet, 5);
    add("BM_BootsWithSlowClients", BM_BootsWithSlowClients, 5);
    add("BM_BootsDuringFlood", BM_BootsDuringFlood, 5);
    add("BM_PageRequests64Clients", BM_PageRequests64Clients, 3);
    add("BM_ApiRequests64Clients", BM_ApiRequests64Clients, 3);
    add("BM_StopWithIdleKeepAlive", BM_StopWithIdleKeepAlive, 5);
    add("BM_StopQuiet", BM_StopQuiet, 5);
}

}  // namespace
}  // namespace server_bench

int main(int argc, char** argv) {
    if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
    // A log line per request would measure the terminal.
    const int quiet = platform::Log::AddSink([](platform::LogLevel, std::string_view) {}, platform::Log::DefaultSink::Silence);

    bench_support::RatioReporter reporter;
    {
        server_bench::BenchGameServer server;
        server_bench::Register(server);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    platform::Log::RemoveSink(quiet);
    using bench_support::Goal;
    reporter.PrintRatio("50 boots with 200 slow clients connected / on a quiet server", "BM_BootsWithSlowClients",
                        "BM_BootsQuiet", Goal::AtMost, 2.0);
    reporter.PrintRatio("50 boots while another address floods the server / on a quiet server", "BM_BootsDuringFlood",
                        "BM_BootsQuiet", Goal::AtMost, 2.0);
    const int requests = server_bench::kConcurrentClients * server_bench::kRequestsPerClient;
    reporter.PrintRate("page route (na_login.php), 64 concurrent clients", "BM_PageRequests64Clients", requests,
                       "requests");
    reporter.PrintRate("API route (boot), 64 concurrent clients", "BM_ApiRequests64Clients", requests, "requests");
    reporter.PrintRatio("Stop with 64 idle keep-alive connections / with none", "BM_StopWithIdleKeepAlive",
                        "BM_StopQuiet", Goal::AtMost, std::nullopt);
    return 0;
}
