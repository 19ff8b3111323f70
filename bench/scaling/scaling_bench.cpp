// Purchases per second through nginx at 64 concurrent clients (each its own
// player on its own keep-alive connection): a purchase is a ticket, its
// receipt and the paid report, three requests. Measured with 1, 2 and 4
// server processes on one PostgreSQL database of the run's own cluster, and
// with 1 process on SQLite; printed as ratios to 1 process on PostgreSQL,
// all in the same run. The goal of 1.6 at 2 processes needs at least 4
// cores: server processes, nginx, PostgreSQL and the clients share them.

#include <benchmark/benchmark.h>
#include <httplib.h>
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

#include "platform/store/receipt.h"
#include "server/detail/base64.h"
#include "tests/server/support/postgres_cluster.h"
#include "tests/server/support/server_farm.h"

namespace scaling_bench {
namespace {

constexpr int kClients = 64;
// 64 clients with 8 purchases each make 512 purchases per run, or 1536 timed requests when none
// fails.
constexpr int kPurchasesPerClient = 8;

// Shared by all registered benchmarks through a pointer, so it has to outlive
// RunSpecifiedBenchmarks. The directory holds the public key file the servers are started with;
// the private key stays here to sign receipts.
struct Setup {
    server_testing::PostgresCluster cluster;
    std::filesystem::path directory;
    platform::store::StoreKeyPem keys;
};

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

// Runs the whole load once per iteration on a farm of `processes` servers. Each call takes a new
// run number, and with PostgreSQL a new database too, so repetitions don't meet the purchases of
// earlier ones.
void Purchases(benchmark::State& state, Setup* setup, int processes, bool postgres) {
    static int run = 0;
    const auto directory = setup->directory / ("run_" + std::to_string(++run));
    std::filesystem::create_directories(directory);
    const std::string url = postgres ? setup->cluster.CreateDatabase() : std::string();
    for (auto _ : state) {
        // The timer stays paused for the whole body; the time that counts is the one given to
        // SetIterationTime.
        state.PauseTiming();
        bool ok = true;
        {
            // The inner block ends the farm before the timer resumes, and so also before the
            // database is dropped after the loop.
            server_testing::ServerFarm farm({VELDER_DEMO_SERVER, directory, url, directory / "data", processes,
                                             {"--store-public-key", (setup->directory / "store_public.pem").string(),
                                              "--no-demo-account", "--reset"}});
            std::vector<Player> players(kClients);
            // Players are prepared one after another before the clock starts. A failed step only
            // clears `ok`; the run goes on and is marked as an error at the end.
            for (int c = 0; c < kClients; ++c) {
                auto& player = players[static_cast<std::size_t>(c)];
                player.client = std::make_unique<httplib::Client>("127.0.0.1", farm.BalancerPort());
                player.client->set_keep_alive(true);
                // Head and body go out as separate writes: without this, each
                // POST waits for the delayed acknowledgement of its head.
                player.client->set_tcp_nodelay(true);
                // A request left without an answer for 30 seconds fails, so a stuck server can't
                // hold up the joins forever.
                player.client->set_read_timeout(std::chrono::seconds(30));
                auto boot = player.client->Post("/tq_mirlo/native_app/na_auth_boot.php", {{"Authorization", "bWxv"}},
                                                "boot", "text/plain");
                if (!boot || boot->status != 200) ok = false;
                // The body of the boot answer, in Base64, is the credential for all later requests
                // of this player.
                player.authorization = {{"Authorization", game_server::detail::EncodeBase64(boot ? boot->body : "")}};
                auto ready = player.client->Get(
                    ("/tq_mirlo/payment/na_purchase_ready.php?opensocial_viewer_id=bench-" + std::to_string(c)).c_str(),
                    player.authorization);
                if (!ready || ready->status != 200) ok = false;
                for (int i = 0; i < kPurchasesPerClient; ++i) {
                    // The id is unique within a run: the sixth receipt of the fourth client is
                    // "B-3-5". Later runs use the same ids again, each in its own run directory.
                    const platform::store::Receipt receipt{"GooglePlay",
                                                           "",
                                                           "mirlo.coins.100",
                                                           "B-" + std::to_string(c) + "-" + std::to_string(i),
                                                           "",
                                                           "velder.mirlo"};
                    player.receipts.push_back(platform::store::SignReceipt(receipt, setup->keys.privateKeyPem).value_or(""));
                }
            }
            std::atomic<int> failures{0};
            std::mutex firstFailureLock;
            std::string firstFailure;
            // The span covers starting the threads and lasts until the slowest client is done, so
            // it is the time of the whole batch and not a mean per client.
            const auto begin = std::chrono::steady_clock::now();
            std::vector<std::thread> threads;
            for (auto& player : players) {
                // Each thread works on its own player, so client and receipts need no lock;
                // `players` must keep its size until the joins are done.
                threads.emplace_back([&] {
                    for (const auto& receipt : player.receipts) {
                        const auto failed = Purchase(player, receipt);
                        // A failed purchase doesn't stop its client: the remaining receipts are
                        // still sent, and only the first failure text is kept.
                        if (failed.empty()) continue;
                        ++failures;
                        std::lock_guard lock(firstFailureLock);
                        if (firstFailure.empty()) firstFailure = failed;
                    }
                });
            }
            for (auto& thread : threads) thread.join();
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
            if (failures > 0) {
                ok = false;
                std::fprintf(stderr, "%d purchases failed; the first: %s\n", failures.load(), firstFailure.c_str());
            }
        }
        state.ResumeTiming();
        // The error is set only after ResumeTiming, because the library expects a state without an
        // error at that call.
        if (!ok) state.SkipWithError("a purchase failed");
    }
    state.SetItemsProcessed(state.iterations() * kClients * kPurchasesPerClient);
    if (postgres) setup->cluster.DropDatabase(url);
}

// Remembers the seconds of each benchmark while the usual console table is printed, so that main
// can compare them after the runs.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // A failed run leaves no entry, which later shows as a rate of 0 and a ratio of "n/a".
            if (run.error_occurred) continue;
            // This is the name as registered, without the suffixes the library adds for iterations
            // or repeats, so main can look it up by the same string.
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // The benchmarks report in milliseconds, so 3200 becomes 3.2 seconds. The median
                // replaces a single run stored earlier; a single run never replaces an entry.
                seconds_[name] = run.GetAdjustedRealTime() / 1e3;
            } else if (run.run_type == Run::RT_Iteration && !seconds_.contains(name)) {
                seconds_[name] = run.GetAdjustedRealTime() / 1e3;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double Rate(const std::string& name) const {
        const auto found = seconds_.find(name);
        // 512 purchases in 3.2 seconds give 160 per second. 0 stands for a benchmark without a
        // result.
        return found == seconds_.end() ? 0 : kClients * kPurchasesPerClient / found->second;
    }

    void PrintRatio(const char* label, const std::string& ours, const std::string& baseline, double goal) const {
        const double o = Rate(ours);
        const double b = Rate(baseline);
        // Also keeps a missing baseline from becoming a division by zero.
        if (o == 0 || b == 0) {
            std::printf("ratio %s: n/a\n", label);
            return;
        }
        // Rates are compared, not times, so above 1 means `ours` is faster: 256 against 160
        // purchases per second prints 1.600.
        std::printf("ratio %s: %.3f (%.0f / %.0f purchases/s", label, o / b, o, b);
        // A goal of 0 prints the ratio for information only. Missing a goal adds a note to the
        // line but doesn't change the exit code.
        if (goal > 0) std::printf("; goal >= %.2f on >= 4 cores, this machine has %u)%s\n", goal,
                                  std::thread::hardware_concurrency(), o / b >= goal ? "" : "  BELOW GOAL");
        else std::printf(")\n");
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace
}  // namespace scaling_bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // mkdtemp writes the final name into this array, so it can't be a pointer to a literal.
    char pattern[] = "/tmp/scaling_bench_XXXXXX";
    const std::filesystem::path directory = ::mkdtemp(pattern);
    auto keys = platform::store::GenerateStoreKeyPair();
    if (!keys) return 1;
    // The temporary stream closes at the end of the statement, so the key is on disk before a
    // server is started with its path.
    std::ofstream(directory / "store_public.pem") << keys->publicKeyPem;
    scaling_bench::RateReporter reporter;
    {
        scaling_bench::Setup setup{{}, directory, *keys};
        // One iteration already starts a farm and sends the whole load; three repetitions give the
        // median that the reporter picks up.
        const auto add = [&](const char* name, int processes, bool postgres) {
            benchmark::RegisterBenchmark(name, scaling_bench::Purchases, &setup, processes, postgres)
                ->Iterations(1)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        };
        // These names are also the keys for PrintRatio below; a name changed in one place only
        // would print "n/a".
        add("BM_Purchases64Clients/postgres/1", 1, true);
        add("BM_Purchases64Clients/postgres/2", 2, true);
        add("BM_Purchases64Clients/postgres/4", 4, true);
        add("BM_Purchases64Clients/sqlite/1", 1, false);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    reporter.PrintRatio("2 processes / 1 (PostgreSQL, nginx)", "BM_Purchases64Clients/postgres/2",
                        "BM_Purchases64Clients/postgres/1", 1.6);
    reporter.PrintRatio("4 processes / 1 (PostgreSQL, nginx)", "BM_Purchases64Clients/postgres/4",
                        "BM_Purchases64Clients/postgres/1", 0);
    reporter.PrintRatio("1 process on PostgreSQL / 1 on SQLite", "BM_Purchases64Clients/postgres/1",
                        "BM_Purchases64Clients/sqlite/1", 0);
    // Comes after the block above, when the farms and the cluster are gone and nothing of theirs
    // still runs on these files.
    std::filesystem::remove_all(directory);
    benchmark::Shutdown();
    return 0;
}
