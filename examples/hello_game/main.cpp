// hello_game: the smallest game on the installed Velder. It creates the
// platform's engine and services, starts the framework on them and runs its
// own main loop, one RunFrame() per frame: the framework boots against the
// game server, the game makes one authenticated API call and buys one
// product through the local store, then exits.
//
//   hello_game --data DIR [--server URL] [--product ID]
//   hello_game --version
//
// The server URL defaults to the deployment settings (VELDER_SERVER_URL).
// It logs which Velder it runs on first (--version prints only that).
// Exit status: 0 when everything happened, 1 when a step failed or did not
// happen within 30 seconds, 2 for a bad option.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "framework/core/version/library_version.h"
#include "framework/core/velder/velder.h"
#include "hello_velder.h"
#include "platform/clock/system_clock.h"
#include "platform/device/guid.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/resources/resource_loader.h"
#include "platform/secure/secure_key_store.h"
#include "platform/storage/platform_paths.h"
#include "platform/store/local_store.h"
#include "platform/store/network_reachability.h"
#include "platform/store/store_updater.h"
#include "platform/worker/worker_pool.h"

namespace {

struct Options {
    std::filesystem::path data;
    std::optional<std::string> server;
    std::string product = "100_gold_coins";
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        if (arg == "--data") options.data = argv[++i];
        else if (arg == "--server") options.server = argv[++i];
        else if (arg == "--product") options.product = argv[++i];
        else return std::nullopt;
    }
    if (options.data.empty()) return std::nullopt;
    return options;
}

// What the game waits for, in order.
enum class Step { Booting, Authenticated, Calling, Readying, Purchasing, Done, Failed };

}  // namespace

int main(int argc, char** argv) {
    using VelderFramework::Velder;
    const std::string velderVersion = VelderFramework::LibraryVersion().Description();
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "hello_game 1.0 on " << velderVersion << "\n";
        return 0;
    }
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: hello_game --data DIR [--server URL] [--product ID] | --version\n";
        return 2;
    }
    std::cout << "hello_game: runs on " << velderVersion << "\n";

    // The platform: engine on the system clock, HTTP, workers, packaged
    // resources, key store and the local in-app purchase store.
    const auto paths = platform::PlatformPaths::Under(options->data);
    platform::SystemClock clock;
    platform::Engine engine(clock);
    platform::WorkerPool workers(2);
    platform::HttpClient http;
    platform::ResourceLoader resources(HELLO_GAME_RESOURCES, workers);
    platform::SecureKeyStore keys(paths.secureKeys);
    platform::store::LocalStore store(platform::store::StoreSettings::ForPlatform(paths));
    platform::store::NetworkState network;
    auto& storeObject = engine.CreateObject("LocalStore");
    engine.KeepAcrossScenes(storeObject);
    storeObject.AddComponent<platform::store::StoreUpdater>(store);

    auto settings = VelderFramework::DeploymentSettings::Load();
    if (options->server) settings.serverUrl = *options->server;
    const std::string deviceId = "hello-" + platform::NewGuid();
    std::cout << "hello_game: device " << deviceId << "\n";
    VelderFramework::VelderServices services{engine, http,     workers, resources, keys, settings, paths.persistentData,
                                             &store, &network, [deviceId] { return deviceId; }};

    Step step = Step::Booting;
    auto fail = [&step](const std::string& what) {
        std::cout << "hello_game: " << what << "\n";
        step = Step::Failed;
    };

    auto& game = Velder::EntryPoint<HelloVelder>(services);
    // The callback may run before the framework counts as logged on (a start
    // with a stored token), so it only notes the news; the loop makes the call.
    Velder::Auth_SetOnAuthenticated([&] {
        if (step != Step::Booting) return;
        std::cout << "hello_game: authenticated\n";
        step = Step::Authenticated;
    });
    // One call of the game's API; the framework adds the token and classifies the answer.
    auto callApi = [&] {
        step = Step::Calling;
        const auto url = Velder::ServerUrl("payment/na_purchase_ready.php?opensocial_viewer_id=" + deviceId);
        if (!url) return fail("no game server URL for the API call");
        Velder::Http_Get(
            *url,
            [&](const std::string&, const std::string& data) {
                std::cout << "hello_game: api answered " << data.size() << " bytes\n";
                step = Step::Readying;
            },
            [&](const std::string&, int code, const std::string& reason, VelderFramework::VelderStatus) {
                fail("api call failed: " + std::to_string(code) + " " + reason);
            });
    };
    Velder::Auth_SetOnBootAuthFailed(
        [&](int code, const std::string& reason) { fail("boot failed: " + std::to_string(code) + " " + reason); });

    // The game's own loop: one frame every 1/60 s, until done or 30 s passed.
    const auto frame = std::chrono::microseconds(16667);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto next = std::chrono::steady_clock::now();
    while (step != Step::Done && step != Step::Failed && std::chrono::steady_clock::now() < deadline) {
        engine.RunFrame();
        if (step == Step::Authenticated && Velder::Auth_IsAuthenticated()) callApi();
        if (step == Step::Readying && game.purchaseReady) {
            step = Step::Purchasing;
            Velder::Purchase(
                "hello-purchase-1", options->product,
                [&](const std::string& purchaseId) {
                    std::cout << "hello_game: purchased " << options->product << " (" << purchaseId << ")\n";
                    step = Step::Done;
                },
                [&](const std::string&, VelderFramework::ErrorCodes codes, const std::string& reason,
                    VelderFramework::VelderStatus) {
                    fail("purchase failed: " + std::string(VelderFramework::ToString(codes.purchaseErrorCode)) + " " +
                         reason);
                });
        }
        next += frame;
        std::this_thread::sleep_until(next);
    }
    if (step != Step::Done && step != Step::Failed) fail("timed out");

    // The framework goes before the platform services it borrows.
    Velder::Release();
    return step == Step::Done ? 0 : 1;
}
