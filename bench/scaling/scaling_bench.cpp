// Purchases per second through nginx at 64 concurrent clients (each its own
// player on its own keep-alive connection): a purchase is a ticket, its
// receipt and the paid report, three requests. Measured with 1, 2 and 4
// server processes on one PostgreSQL database of the run's own cluster, and
// with 1 process on SQLite; printed as ratios to 1 process on PostgreSQL,
// all in the same run. The cluster is durable: each commit waits for its
// log to reach the disk. The goals (1.7 at 2 processes, 2.5 at 4) need at
// least 4 cores: server processes, nginx, PostgreSQL and the clients share them.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <sys/resource.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "platform/store/receipt.h"
#include "server/detail/base64.h"
#include "tests/server/support/postgres_cluster.h"
#include "tests/server/support/server_farm.h"

namespace scaling_bench {
namespace {

constexpr int kClients = 64;
// Enough for the run to outlast its start (threads, first connections) by far.
constexpr int kPurchasesPerClient = 40;

// What the database did for one database's requests, from the cluster's
// statement statistics: only statements that succeeded are counted.
struct StatementCounts {
    double statements = 0;
    double begins = 0;
    double commits = 0;
};

StatementCounts operator-(const StatementCounts& a, const StatementCounts& b) {
    return {a.statements - b.statements, a.begins - b.begins, a.commits - b.commits};
}

// Summed over a configuration's repetitions.
struct Figures {
    double purchases = 0;
    double seconds = 0;
    double serverCpuSeconds = 0;
    double balancerCpuSeconds = 0;
    double clientCpuSeconds = 0;
    double databaseCpuSeconds = 0;
    StatementCounts counts;
};

struct Setup {
    server_testing::PostgresCluster cluster;
    std::filesystem::path directory;
    platform::store::StoreKeyPem keys;
    std::map<std::string, Figures> figures;
};

constexpr const char* kStatistics = "shared_preload_libraries=pg_stat_statements";

// This process's CPU time: the clients' threads and the benchmark's own.
double ClientCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

StatementCounts CountStatements(const server_testing::PostgresCluster& cluster, const std::string& databaseUrl) {
    StatementCounts counts;
    if (databaseUrl.empty()) return counts;
    PGconn* conn = PQconnectdb(cluster.Url().c_str());
    const std::string database = databaseUrl.substr(databaseUrl.rfind('/') + 1);
    const std::string sql =
        "CREATE EXTENSION IF NOT EXISTS pg_stat_statements; "
        "SELECT COALESCE(SUM(calls), 0), COALESCE(SUM(calls) FILTER (WHERE query LIKE 'BEGIN%'), 0), "
        "COALESCE(SUM(calls) FILTER (WHERE query = 'COMMIT'), 0) FROM pg_stat_statements "
        "WHERE dbid = (SELECT oid FROM pg_database WHERE datname = '" + database + "')";
    PGresult* result = PQexec(conn, sql.c_str());
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1) {
        counts = {std::stod(PQgetvalue(result, 0, 0)), std::stod(PQgetvalue(result, 0, 1)),
                  std::stod(PQgetvalue(result, 0, 2))};
    } else {
        std::fprintf(stderr, "statement statistics: %s\n", PQerrorMessage(conn));
    }
    PQclear(result);
    PQfinish(conn);
    return counts;
}

// One player: a session named as its viewer, receipts signed ahead (without
// a payload, so signing is not what is measured).
struct Player {
    std::unique_ptr<httplib::Client> client;
    httplib::Headers authorization;
    std::vector<std::string> receipts;
};

// Empty when all three were answered 200; else what went wrong.
std::string Failure(const char* step, const httplib::Result& result) {
    // An empty result means that no HTTP answer arrived at all, such as on a timeout, so there is
    // no status to look at.
    if (!result) return std::string(step) + ": no answer (" + httplib::to_string(result.error()) + ")";
    if (result->status != 200) return std::string(step) + ": " + std::to_string(result->status) + " " + result->body;
    return {};
}

// The three requests depend on each other: the ticket's answer body is the id that the receipt and
// the paid report both send. The first failure ends the purchase and its text is returned; an
// empty string means success.
std::string Purchase(Player& player, const std::string& receipt) {
    auto ticket = player.client->Post("/tq_mirlo/payment/na_purchase_ticket.php", player.authorization,
                                      "100_gold_coins", "text/plain");
    if (auto failed = Failure("ticket", ticket); !failed.empty()) return failed;
    const auto body = nlohmann::json{{"ticketId", ticket->body}, {"data", receipt}}.dump();
    auto granted = player.client->Post("/tq_mirlo/payment/na_purchase.php", player.authorization, body, "text/plain");
    if (auto failed = Failure("receipt", granted); !failed.empty()) return failed;
    auto paid = player.client->Post("/tq_mirlo/payment/na_purchase_paid.php", player.authorization, body, "text/plain");
    return Failure("paid report", paid);
}

void Purchases(benchmark::State& state, Setup* setup, const char* name, int processes, bool postgres) {
    static int run = 0;
    const auto directory = setup->directory / ("run_" + std::to_string(++run));
    std::filesystem::create_directories(directory);
    const std::string url = postgres ? setup->cluster.CreateDatabase() : std::string();
    for (auto _ : state) {
        state.PauseTiming();
        bool ok = true;
        {
            server_testing::ServerFarm farm({VELDER_DEMO_SERVER, directory, url, directory / "data", processes,
                                             {"--store-public-key", (setup->directory / "store_public.pem").string(),
                                              "--no-demo-account", "--reset"}});
            std::vector<Player> players(kClients);
            for (int c = 0; c < kClients; ++c) {
                auto& player = players[static_cast<std::size_t>(c)];
                player.client = std::make_unique<httplib::Client>("127.0.0.1", farm.BalancerPort());
                player.client->set_keep_alive(true);
                // Head and body go out as separate writes: without this, each
                // POST waits for the delayed acknowledgement of its head.
                player.client->set_tcp_nodelay(true);
                player.client->set_read_timeout(std::chrono::seconds(30));
                auto boot = player.client->Post("/tq_mirlo/native_app/na_auth_boot.php", {{"Authorization", "bWxv"}},
                                                "boot", "text/plain");
                if (!boot || boot->status != 200) ok = false;
                player.authorization = {{"Authorization", game_server::detail::EncodeBase64(boot ? boot->body : "")}};
                auto ready = player.client->Get(
                    ("/tq_mirlo/payment/na_purchase_ready.php?opensocial_viewer_id=bench-" + std::to_string(c)).c_str(),
                    player.authorization);
                if (!ready || ready->status != 200) ok = false;
                for (int i = 0; i < kPurchasesPerClient; ++i) {
                    const platform::store::Receipt receipt{"GooglePlay",
                                                           "",
                                                           "mirlo.coins.100",
                                                           "B-" + std::to_string(c) + "-" + std::to_string(i),
                                                           "",
                                                           "velder.mirlo"};
                    player.receipts.push_back(platform::store::SignReceipt(receipt, setup->keys.privateKeyPem).value_or(""));
                }
            }
            const auto countsBefore = CountStatements(setup->cluster, url);
            const double cpuBefore = farm.ServerCpuSeconds();
            const double balancerBefore = farm.BalancerCpuSeconds();
            const double clientBefore = ClientCpuSeconds();
            const double databaseBefore = setup->cluster.CpuSeconds();
            std::atomic<int> failures{0};
            std::mutex firstFailureLock;
            std::string firstFailure;
            const auto begin = std::chrono::steady_clock::now();
            std::vector<std::thread> threads;
            for (auto& player : players) {
                threads.emplace_back([&] {
                    for (const auto& receipt : player.receipts) {
                        const auto failed = Purchase(player, receipt);
                        if (failed.empty()) continue;
                        ++failures;
                        std::lock_guard lock(firstFailureLock);
                        if (firstFailure.empty()) firstFailure = failed;
                    }
                });
            }
            for (auto& thread : threads) thread.join();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            state.SetIterationTime(seconds);
            auto& figures = setup->figures[name];
            figures.purchases += kClients * kPurchasesPerClient;
            figures.seconds += seconds;
            figures.serverCpuSeconds += farm.ServerCpuSeconds() - cpuBefore;
            figures.balancerCpuSeconds += farm.BalancerCpuSeconds() - balancerBefore;
            figures.clientCpuSeconds += ClientCpuSeconds() - clientBefore;
            if (postgres) figures.databaseCpuSeconds += setup->cluster.CpuSeconds() - databaseBefore;
            const auto counts = CountStatements(setup->cluster, url) - countsBefore;
            figures.counts = {figures.counts.statements + counts.statements, figures.counts.begins + counts.begins,
                              figures.counts.commits + counts.commits};
            if (failures > 0) {
                ok = false;
                std::fprintf(stderr, "%d purchases failed; the first: %s\n", failures.load(), firstFailure.c_str());
            }
        }
        state.ResumeTiming();
        if (!ok) state.SkipWithError("a purchase failed");
    }
    state.SetItemsProcessed(state.iterations() * kClients * kPurchasesPerClient);
    if (postgres) setup->cluster.DropDatabase(url);
}

}  // namespace
}  // namespace scaling_bench

int main(int argc, char** argv) {
    if (!bench_support::InitializeInterleaved(argc, argv)) return 1;
    char pattern[] = "/tmp/scaling_bench_XXXXXX";
    const std::filesystem::path directory = ::mkdtemp(pattern);
    auto keys = platform::store::GenerateStoreKeyPair();
    if (!keys) return 1;
    std::ofstream(directory / "store_public.pem") << keys->publicKeyPem;
    bench_support::RatioReporter reporter;
    {
        // The database is durable, as a game's would be: each commit waits for
        // its log to reach the disk.
        scaling_bench::Setup setup{server_testing::PostgresCluster(server_testing::PostgresCluster::Durability::On,
                                                                   {scaling_bench::kStatistics}),
                                   directory, *keys, {}};
        const auto add = [&](const char* name, int processes, bool postgres) {
            benchmark::RegisterBenchmark(name, scaling_bench::Purchases, &setup, name, processes, postgres)
                ->Iterations(1)
                ->Repetitions(3)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        };
        add("BM_Purchases64Clients/postgres/1", 1, true);
        add("BM_Purchases64Clients/postgres/2", 2, true);
        add("BM_Purchases64Clients/postgres/4", 4, true);
        add("BM_Purchases64Clients/sqlite/1", 1, false);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        // A purchase is three requests; a transaction begun and not committed was retried.
        for (const auto& [name, f] : setup.figures) {
            const double requests = 3 * f.purchases;
            std::printf("%s: %.0f purchases/s, %.1f purchases per server CPU-second (CPU per second: servers %.2f, "
                        "nginx %.2f, clients %.2f, PostgreSQL %.2f)",
                        name.c_str(), f.purchases / f.seconds, f.purchases / f.serverCpuSeconds,
                        f.serverCpuSeconds / f.seconds, f.balancerCpuSeconds / f.seconds, f.clientCpuSeconds / f.seconds,
                        f.databaseCpuSeconds / f.seconds);
            if (f.counts.begins > 0) {
                std::printf(", %.2f statements per request (%.2f BEGIN), %.2f transactions per request, %.1f%% retried",
                            f.counts.statements / requests, f.counts.begins / requests, f.counts.commits / requests,
                            100.0 * (f.counts.begins - f.counts.commits) / f.counts.begins);
            }
            std::printf("\n");
        }
    }
    using bench_support::Goal;
    const std::string postgres = "BM_Purchases64Clients/postgres/";
    // Purchases per second: a ratio of rates is the baseline's time over ours.
    reporter.PrintRatio("2 processes / 1, purchases per second (PostgreSQL, nginx)", postgres + "2", postgres + "1",
                        Goal::AtLeast, 1.7);
    reporter.PrintRatio("4 processes / 1, purchases per second (PostgreSQL, nginx)", postgres + "4", postgres + "1",
                        Goal::AtLeast, 2.5);
    std::printf("  (those goals are for >= 4 cores; this machine has %u)\n", std::thread::hardware_concurrency());
    reporter.PrintRatio("1 process on PostgreSQL / 1 on SQLite, purchases per second", postgres + "1",
                        "BM_Purchases64Clients/sqlite/1", Goal::AtLeast, std::nullopt);
    const int purchases = scaling_bench::kClients * scaling_bench::kPurchasesPerClient;
    for (const char* name : {"postgres/1", "postgres/2", "postgres/4", "sqlite/1"}) {
        reporter.PrintRate(std::string("  ") + name, std::string("BM_Purchases64Clients/") + name, purchases,
                           "purchases");
    }
    std::filesystem::remove_all(directory);
    benchmark::Shutdown();
    return 0;
}
