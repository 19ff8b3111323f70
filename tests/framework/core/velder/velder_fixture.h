#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "framework/core/velder/velder.h"
#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/resources/resource_loader.h"
#include "platform/secure/secure_key_store.h"
#include "platform/worker/worker_pool.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_http_server.h"

namespace velder_testing {

using testing_support::ReceivedRequest;
using testing_support::TestResponse;
using VelderFramework::Velder;

inline constexpr const char* kBootPath = "/tq_mirlo/native_app/na_auth_boot.php";
inline constexpr const char* kRefreshPath = "/tq_mirlo/native_app/na_auth_refresh_token.php";

// One failure report of the framework's HTTP operations.
struct Failure {
    std::string connectionId;
    int code = 0;
    std::string reason;
    VelderFramework::VelderStatus status;
};

// Everything a framework object runs on: the manual clock, an engine in play
// mode, real HTTP against a loopback server that implements the two auth
// endpoints, real files and keys in a scratch directory. The build manifest
// is registered in memory.
class VelderFixture : public ::testing::Test {
protected:
    VelderFixture();
    ~VelderFixture() override;

    virtual VelderFramework::VelderServices Services();
    std::filesystem::path DataDir() const { return scratch / "data"; }
    std::filesystem::path KeyDir() const { return scratch / "keys"; }
    std::filesystem::path TokenFile() const { return DataDir() / "framework" / "token.velder"; }

    template <class T = Velder>
    T& Start() {
        return Velder::TestEntryPoint<T>(Services(), DataDir());
    }
    // Boots against a server that answers the boot with `token`, until Logon.
    Velder& StartLoggedOn(const std::string& token = "token-1");
    // Ends the current instance as the application would at quit.
    void Stop();

    void Frame() { engine.RunFrame(); }
    // Runs frames until `done` (network answers arrive in real time, so
    // this polls, bounded by a real-time limit); false when it never came.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Runs frames advancing the clock by `step` seconds each, until `done` or `seconds` passed.
    bool RunClockUntil(const std::function<bool()>& done, double seconds, double step = 0.1);

    double ClockSeconds() const { return static_cast<double>(clock.UtcNow() - startTicks) / 1e7; }
    std::string Url(const std::string& path) const { return server.Url(path); }
    std::size_t CountReceived(const std::string& path) const;

    testing_support::ScratchDir scratch;
    testing_support::LogCapture log;
    platform::ManualClock clock;
    platform::Ticks startTicks = clock.UtcNow();
    platform::Engine engine{clock};
    platform::WorkerPool workers{2};
    platform::HttpClient http;
    platform::ResourceLoader resources;
    platform::SecureKeyStore keys;
    VelderFramework::DeploymentSettings settings;
    testing_support::TestHttpServer server;
};

// A URL-cache load's bytes as text.
inline std::string UrlCacheText(VelderFramework::URLCache::Bytes bytes) { return std::string(bytes.begin(), bytes.end()); }

// One URL-cache load's outcome: the object, or the failure's code and reason.
struct UrlCacheLoad {
    std::optional<std::string> object;
    std::optional<std::pair<int, std::string>> failure;
    bool Done() const { return object || failure; }
};

}  // namespace velder_testing
