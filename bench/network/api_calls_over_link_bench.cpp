// API calls over HTTPS on a simulated link at 100 ms round trip: 1,000 GETs
// of a small JSON that nginx answers itself (so the server costs next to
// nothing and the client's side is what differs), 64 in flight, on
// HTTP/1.1 (nginx without HTTP/2) and on HTTP/2. Ours: HTTPConnection frame
// tasks, as the framework's API layer issues them to a server it has met
// (the boot comes first), advanced by the
// dispatcher with frames back to back; the baseline: a bare libcurl multi
// loop with libcurl's defaults. Both trust the run's CA; both sides in one
// run, with the TLS handshakes each run cost. Beside them, on HTTP/2, the
// bare loop waiting to multiplex (CURLOPT_PIPEWAIT): what one connection
// for all the calls gives against one for each call in flight.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/http/bare_curl_gets.h"
#include "bench/network/network_world.h"
#include "bench/network/world_main.h"
#include "bench/support/ratio_reporter.h"
#include "framework/connections/http/http_connection.h"
#include "framework/core/dispatcher/velder_mainthread_dispatcher.h"
#include "framework/settings/backyard_settings.h"
#include "platform/clock/system_clock.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"

namespace network_bench {
namespace {

using bench_support::Goal;
using VelderFramework::BackyardSettings;
using VelderFramework::HTTPConnection;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 1'000;
constexpr int kInFlight = 64;
constexpr std::chrono::milliseconds kOneWay{50};  // 100 ms round trip
constexpr std::chrono::seconds kRunLimit{120};
constexpr const char* kPath = "/api/ping";

struct World {
    NetworkWorld network{"velder-network-api-bench"};
    std::vector<Route> routes;  // by protocol

    World() {
        testing_support::LinkProfile profile;
        profile.delay = kOneWay;
        for (const Protocol protocol : {Protocol::Http1, Protocol::Http2})
            routes.emplace_back(network.Host(protocol), profile);
    }
    const Route& RouteOf(Protocol protocol) const { return routes[protocol == Protocol::Http2 ? 1 : 0]; }
};

World* world = nullptr;

Protocol ProtocolArg(const benchmark::State& state) { return state.range(0) == 2 ? Protocol::Http2 : Protocol::Http1; }

// `kCalls` GETs, `kInFlight` chains: each answer's callback issues the next
// call of its chain. A new client for every run, so no connection or TLS
// session carries over. Returns how many were answered 200, or -1 on the limit.
// What the calls cost, once the client is ready to make them.
struct Calls {
    int ok = -1;  // answers with status 200; -1: the limit passed first
    double seconds = 0;
};

// The framework's calls go to a server the game has met already (its boot
// came first), so the client knows whether it multiplexes, as libcurl's
// defaults assume for the bare loop; the link is cut afterwards so no
// connection carries over. `met` is called when the calls start.
Calls FrameworkCalls(const Route& route, const std::string& url, const std::function<void()>& met) {
    platform::SystemClock clock;
    platform::Engine engine{clock};
    auto& object = engine.CreateObject(std::string(VelderFramework::VelderMainthreadDispatcher::kObjectName));
    auto& dispatcher = object.AddComponent<VelderFramework::VelderMainthreadDispatcher>();
    platform::HttpClient client;
    client.SetTlsTrust(platform::TlsTrust{world->network.Certificates().caCertificate});
    const HTTPConnection connection(clock, client);
    engine.RunFrames(2);
    {
        auto first = std::make_shared<platform::HttpRequest>(platform::HttpMethod::Get, url);
        client.Send(first);
        const auto limit = Clock::now() + std::chrono::seconds(30);
        while (!first->IsDone() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        route.link->Cut();
    }
    met();
    const auto begin = Clock::now();
    int issued = 0;
    int finished = 0;
    int ok = 0;
    std::function<void()> issue = [&] {
        ++issued;
        dispatcher.Commit(connection.Get(
            "api", std::nullopt, url,
            [&](const std::string&, int code, const HTTPConnection::ResponseHeaders&, const std::string&) {
                ++finished;
                if (code == 200) ++ok;
                if (issued < kCalls) issue();
            },
            [&](const std::string&, int, const std::string&, const HTTPConnection::ResponseHeaders&) {
                ++finished;
                if (issued < kCalls) issue();
            },
            BackyardSettings::HTTP_TIMEOUT_SEC));
    };
    for (int i = 0; i < kInFlight; ++i) issue();
    const auto limit = Clock::now() + kRunLimit;
    while (finished < kCalls) {
        if (Clock::now() > limit) return {};
        engine.RunFrame();
    }
    return {ok, std::chrono::duration<double>(Clock::now() - begin).count()};
}

std::optional<std::string> Report(benchmark::State& state, const RunTraffic& traffic, Protocol protocol) {
    state.counters["tcp"] = static_cast<double>(traffic.linkConnections);
    state.counters["tls_seen"] = traffic.host.connections;
    state.counters["resumed"] = traffic.host.resumed;
    state.counters["requests"] = traffic.host.requests;
    const bool onHttp2 = traffic.host.requests > 0 && traffic.host.http2Requests == traffic.host.requests;
    if (protocol == Protocol::Http2 ? !onHttp2 : traffic.host.http2Requests != 0)
        return "the calls did not use the protocol asked for";
    return std::nullopt;
}

template <class MakeCalls>
void Time(benchmark::State& state, MakeCalls calls) {
    const Protocol protocol = ProtocolArg(state);
    const Route& route = world->RouteOf(protocol);
    const std::string url = route.Url(kPath);
    for (auto _ : state) {
        std::optional<TrafficMark> mark;
        const Calls made = calls(route, url, [&] { mark.emplace(route); });
        state.SetIterationTime(made.ok < 0 ? static_cast<double>(kRunLimit.count()) : made.seconds);
        if (!mark) mark.emplace(route);
        const auto error = Report(state, mark->Take(), protocol);
        if (made.ok != kCalls) state.SkipWithError("not every call was answered 200 in time");
        else if (error) state.SkipWithError(error->c_str());
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

// Argument: protocol (1 or 2).
void BM_ApiCallsThroughFramework(benchmark::State& state) { Time(state, FrameworkCalls); }

// libcurl's defaults plus the run's CA; an API answer is small, so a body
// past 64 KiB fails its transfer.
http_bench::BareCurlOptions BareOptions(bool waitForMultiplexing) {
    http_bench::BareCurlOptions options;
    options.caFile = world->network.Certificates().caCertificate;
    options.waitForMultiplexing = waitForMultiplexing;
    options.limit = static_cast<double>(kRunLimit.count());
    options.maxBody = 64 * 1024;
    return options;
}

void BM_ApiCallsBareCurlMulti(benchmark::State& state) {
    Time(state, [](const Route&, const std::string& url, const std::function<void()>& met) {
        met();
        const auto begin = Clock::now();
        const int ok = http_bench::BareCurlGets(url, kCalls, kInFlight, BareOptions(false));
        return Calls{ok, std::chrono::duration<double>(Clock::now() - begin).count()};
    });
}

void BM_ApiCallsBareCurlMultiPipewait(benchmark::State& state) {
    Time(state, [](const Route&, const std::string& url, const std::function<void()>& met) {
        met();
        const auto begin = Clock::now();
        const int ok = http_bench::BareCurlGets(url, kCalls, kInFlight, BareOptions(true));
        return Calls{ok, std::chrono::duration<double>(Clock::now() - begin).count()};
    });
}

void Register() {
    for (const auto& [name, run] : {std::pair{"BM_ApiCallsThroughFramework", &BM_ApiCallsThroughFramework},
                                    std::pair{"BM_ApiCallsBareCurlMulti", &BM_ApiCallsBareCurlMulti}}) {
        benchmark::RegisterBenchmark(name, run)
            ->Iterations(1)
            ->Repetitions(5)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->ArgName("http")
            ->Arg(1)
            ->Arg(2);
    }
    benchmark::RegisterBenchmark("BM_ApiCallsBareCurlMultiPipewait", BM_ApiCallsBareCurlMultiPipewait)
        ->Iterations(1)
        ->Repetitions(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->ArgName("http")
        ->Arg(2);
}

double Median(const bench_support::RatioReporter& reporter, const std::string& name, const char* counter) {
    const auto values = reporter.Counter(name, counter);
    return values.empty() ? 0 : bench_support::Quantile(values, 0.5);
}

void PrintRatios(const bench_support::RatioReporter& reporter) {
    std::printf("\n1,000 API calls at %d in flight over HTTPS at 100 ms round trip, nginx answering a small JSON\n",
                kInFlight);
    std::printf("time ratios, ours / baseline:\n");
    for (const int http : {1, 2}) {
        const std::string arg = "/http:" + std::to_string(http);
        const char* protocol = http == 2 ? "HTTP/2" : "HTTP/1.1";
        reporter.PrintRatio(std::string("on ") + protocol + ", HTTPConnection frame tasks / bare libcurl multi loop",
                            "BM_ApiCallsThroughFramework" + arg, "BM_ApiCallsBareCurlMulti" + arg, Goal::AtMost, 1.15);
    }
    reporter.PrintShare("on HTTP/2, HTTPConnection frame tasks / the bare loop waiting to multiplex",
                        "BM_ApiCallsThroughFramework/http:2", "BM_ApiCallsBareCurlMultiPipewait/http:2");
    std::printf("TLS handshakes per 1,000 calls (medians):\n");
    for (const int http : {1, 2}) {
        for (const char* name :
             {"BM_ApiCallsThroughFramework", "BM_ApiCallsBareCurlMulti", "BM_ApiCallsBareCurlMultiPipewait"}) {
            const std::string key = std::string(name) + "/http:" + std::to_string(http);
            if (reporter.Seconds(key).empty()) continue;
            std::printf("  %-46s TCP connections %4.0f, TLS sessions seen by nginx %4.0f (resumed %.0f)\n",
                        key.c_str(), Median(reporter, key, "tcp"), Median(reporter, key, "tls_seen"),
                        Median(reporter, key, "resumed"));
        }
    }
}

}  // namespace
}  // namespace network_bench

int main(int argc, char** argv) {
    return network_bench::RunInWorld(argc, argv, network_bench::world, [] {
        network_bench::Register();
        bench_support::RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        network_bench::PrintRatios(reporter);
        return 0;
    });
}
