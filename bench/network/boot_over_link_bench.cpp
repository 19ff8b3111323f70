// The TLS handshakes of a boot: the demo game server serving HTTPS itself
// (a certificate from a CA made for the run), the headless mirlo shell
// trusting that CA through its deployment setting, and the link simulator
// between them at 100 ms round trip. Each repetition boots a fresh device
// (the first boot: the device is given its token) and then boots it again
// (a later boot, the token held), each in a shell process of its own, up to
// the purchase readiness the boot ends with. Counted: the TCP connections
// through the link, each one TLS handshake; the boot's time beside them.
// The pages the shell shows are fetched through the link as well, by the
// session's page player standing in for the web view, on one client kept
// for the whole run; that client's connection is opened before each count,
// so the count is the shell's own.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>

#include "apps/demo/session/driver_session.h"
#include "apps/demo/session/game_server_process.h"
#include "apps/demo/session/page_player.h"
#include "apps/demo/session/session_switches.h"
#include "bench/network/world_main.h"
#include "bench/support/ratio_reporter.h"
#include "tests/server/support/child_process.h"
#include "tests/support/link_simulator.h"
#include "tests/support/test_certificates.h"

namespace network_bench {
namespace {

using Clock = std::chrono::steady_clock;
using mirlo_demo::DriverSession;
using mirlo_demo::GameServerProcess;

constexpr std::chrono::milliseconds kOneWay{50};  // 100 ms round trip
constexpr double kBootLimitSeconds = 60;
constexpr const char* kBootEnd = "GET /tq_mirlo/payment/na_purchase_ready.php -> 200";

testing_support::LinkProfile Profile() {
    testing_support::LinkProfile profile;
    profile.delay = kOneWay;
    return profile;
}

// A password made for the run, never written anywhere.
std::string FreshPassword() {
    std::random_device random;
    std::string password = "b";
    for (int i = 0; i < 24; ++i) password += static_cast<char>('a' + random() % 26);
    return password;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

struct World {
    std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("velder-network-boot-bench-" + std::to_string(::getpid()));
    testing_support::TestCertificates certificates;
    std::uint16_t serverPort = server_testing::FreeLoopbackPort();
    testing_support::LinkSimulator link{serverPort, Profile()};
    std::optional<GameServerProcess> server;

    World() {
        certificates = testing_support::MakeTestCertificates(directory / "tls", "boot");
        GameServerProcess::Options options;
        options.program = MIRLO_DEMO_SERVER_BINARY;
        options.dataDirectory = directory / "server";
        options.logFile = directory / "server.log";
        options.storePublicKey = Device() / "platform" / "store" / "store_public_key.pem";
        options.reset = true;
        options.extraArguments = {"--password-rounds", "1000", "--state-cache", "0"};
        options.environment = {{"MIRLO_DEMO_PASSWORD", FreshPassword()}};
        options.port = serverPort;
        options.publicPort = link.Port();
        options.tlsCertificate = certificates.serverCertificate;
        options.tlsKey = certificates.serverKey;
        options.tlsCaFile = certificates.caCertificate;
        auto started = GameServerProcess::Start(options);
        if (auto* error = std::get_if<std::string>(&started)) throw std::runtime_error(*error);
        server.emplace(std::move(std::get<GameServerProcess>(started)));
    }
    ~World() {
        if (server) server->Stop();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    std::filesystem::path Device() const { return directory / "device"; }
};

World* world = nullptr;

struct Boot {
    bool ok = false;
    double seconds = 0;
    std::size_t connections = 0;
};

// One shell process from its start to the boot's end on the server.
Boot BootOnce(int run) {
    Boot boot;
    // Any answer (a 404 here) leaves the page player's client with a live connection.
    world->server->Get("no_such_page");
    const std::size_t endsBefore = Count(world->server->Log(), kBootEnd);
    const std::size_t connectionsBefore = world->link.ConnectionsAccepted();
    DriverSession::Options options;
    options.program = MIRLO_HEADLESS_BINARY;
    options.serverUrl = world->server->BaseUrl();
    options.dataDirectory = world->Device();
    options.sceneFile = MIRLO_DEMO_SCENE_FILE;
    options.fps = 240;
    options.errorFile = world->directory / ("shell_errors_" + std::to_string(run) + ".txt");
    if (mirlo_demo::SessionSwitches::kLogInOnServerBackend) options.backendUrl = world->server->Origin() + "/backend/v1/";
    options.environment["VELDER_TLS_CA_FILE"] = world->certificates.caCertificate.string();
    const auto begin = Clock::now();
    auto started = DriverSession::Start(options);
    if (std::holds_alternative<std::string>(started)) return boot;
    auto& shell = std::get<DriverSession>(started);
    mirlo_demo::PagePlayer player(*world->server, shell);
    shell.SetListener([&](const std::string& line) { player.OnDriverLine(line); });
    boot.ok = shell.RunUntil([&] { return Count(world->server->Log(), kBootEnd) > endsBefore; }, kBootLimitSeconds);
    boot.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    boot.connections = world->link.ConnectionsAccepted() - connectionsBefore;
    boot.ok = shell.Finish(std::chrono::seconds(30)) == 0 && boot.ok;
    return boot;
}

// The iteration's time is the first boot's; the later boot's in counters.
void BM_BootsOverLink(benchmark::State& state) {
    int run = 0;
    for (auto _ : state) {
        std::error_code ignored;
        std::filesystem::remove_all(world->Device(), ignored);
        const Boot first = BootOnce(++run);
        const Boot later = BootOnce(++run);
        state.SetIterationTime(first.seconds);
        state.counters["first_tcp"] = static_cast<double>(first.connections);
        state.counters["later_tcp"] = static_cast<double>(later.connections);
        state.counters["later_ms"] = later.seconds * 1e3;
        if (!first.ok || !later.ok) state.SkipWithError("a boot did not reach its end on the server in time");
    }
}

}  // namespace
}  // namespace network_bench

int main(int argc, char** argv) {
    return network_bench::RunInWorld(argc, argv, network_bench::world, [] {
        benchmark::RegisterBenchmark("BM_BootsOverLink", network_bench::BM_BootsOverLink)
            ->Iterations(1)
            ->Repetitions(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        bench_support::RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        const auto median = [&](const char* counter) {
            return bench_support::Quantile(reporter.Counter("BM_BootsOverLink", counter), 0.5);
        };
        std::printf("\nboots over HTTPS at 100 ms round trip, the demo game server serving TLS itself (medians):\n");
        std::printf("the shell's own TCP connections through the link, one TLS handshake each:\n");
        const auto line = [](const char* boot, double ms, double connections) {
            std::printf("  %s boot: %.0f ms, %.0f connection%s\n", boot, ms, connections,
                        connections == 1 ? "" : "s");
        };
        line("first", reporter.MedianSeconds("BM_BootsOverLink") * 1e3, median("first_tcp"));
        line("later", median("later_ms"), median("later_tcp"));
        return 0;
    });
}
