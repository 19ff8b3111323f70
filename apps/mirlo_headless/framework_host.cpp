/*
 * Owns the services the framework runs on and ties the framework's lifetime to its own. The
 * constructor builds the services, puts the store's updater into the engine, starts the framework
 * with references to them and hooks up the maintenance report. The login failure hooks have to
 * wait until the framework has a router, so AfterFrame is meant to be called repeatedly and
 * installs them once. The engine, keys and settings belong to the caller.
 */
#include "apps/mirlo_headless/framework_host.h"

#include "apps/script/effect_lines.h"
#include "apps/script/store_observer.h"
#include "framework/core/velder/velder.h"
#include "platform/bundles/bundle_storage_cache.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/store/local_store.h"
#include "platform/store/network_reachability.h"
#include "platform/store/store_updater.h"
#include "platform/resources/resource_loader.h"
#include "platform/worker/worker_pool.h"

namespace mirlo_headless {

namespace {

// The driver's maintenance action: what the framework would do, plus a line
// that shows it ran.
platform::FrameTask ReportMaintenance(std::function<void(std::string)> effects) {
    // The co_return makes this a coroutine. Taking effects by value puts a copy in the coroutine's
    // frame, so it doesn't rely on the caller's function object.
    effects(mirlo_script::MaintenanceLine());
    co_return;
}

}  // namespace

// The order of the members matters, as they are built from top to bottom and destroyed in reverse.
// The workers come first because the resource loader and the bundle cache are given them, and the
// store precedes its observer. The effects member comes last because it moves from write, which
// the observer must have received before that.
struct FrameworkHost::Services {
    Services(const std::filesystem::path& resourcesDir, const std::filesystem::path& storeDir,
             const std::filesystem::path& bundleDir, std::function<void(std::string)> write)
        : resources(resourcesDir, workers),
          bundleCache(bundleDir, workers),
          store(platform::store::StoreSettings{storeDir}),
          observedStore(store, write),
          effects(std::move(write)) {}
    platform::WorkerPool workers{2};
    platform::HttpClient http;
    platform::ResourceLoader resources;
    platform::BundleStorageCache bundleCache;
    platform::store::LocalStore store;
    mirlo_script::StoreObserver observedStore;
    platform::store::NetworkState network;
    std::function<void(std::string)> effects;
};

FrameworkHost::FrameworkHost(platform::Engine& engine, platform::SecureKeyStore& keys,
                             const VelderFramework::DeploymentSettings& settings,
                             const std::filesystem::path& persistentData, const std::filesystem::path& resources,
                             const std::filesystem::path& storeDirectory,
                             const std::filesystem::path& bundleCacheDirectory,
                             std::function<std::string()> deviceUniqueIdentifier,
                             std::function<void(std::string)> effects)
    : services_(std::make_unique<Services>(resources, storeDirectory, bundleCacheDirectory, std::move(effects))) {
    auto& storeObject = engine.CreateObject("LocalStore");
    // A scene change would otherwise take the object away, and the store's updater with it.
    engine.KeepAcrossScenes(storeObject);
    storeObject.AddComponent<platform::store::StoreUpdater>(services_->store);

    // The framework gets the observed store, so its store calls pass through the observer that was
    // given the effect writer. The network state and the store are passed as pointers into
    // services_, which must therefore outlive the framework.
    VelderFramework::VelderServices services{engine,   services_->http, services_->workers, services_->resources,
                                             keys,     settings,        persistentData,     &services_->observedStore,
                                             &services_->network, std::move(deviceUniqueIdentifier)};
    services.bundleCache = &services_->bundleCache;
    VelderFramework::Velder::EntryPoint(services);
    // The hook captures a copy of the writer and hands another to each coroutine it starts.
    VelderFramework::Velder::Maintenance_SetOnMaintenance(
        [effects = services_->effects] { return ReportMaintenance(effects); });
}

// The body of a destructor runs before the members are destroyed, so the framework is released
// while the services it refers to still exist.
FrameworkHost::~FrameworkHost() { VelderFramework::Velder::Release(); }

// Gives out the store itself, not the observed one the framework uses, so calls made through this
// reference bypass the observer.
platform::store::LocalStore& FrameworkHost::Store() { return services_->store; }

void FrameworkHost::AfterFrame() {
    using VelderFramework::Velder;
    // Returns early until both the framework object and its router exist, so a later frame tries
    // again. The flag then keeps the hooks from being installed on every frame.
    if (authWatched_ || !Velder::velder || !Velder::velder->Router()) return;
    authWatched_ = true;
    Velder::Auth_SetOnBootAuthFailed([effects = services_->effects](int code, const std::string& reason) {
        effects(mirlo_script::BootFailedLine(code, reason));
    });
    Velder::Auth_SetOnRefreshAuthFailed([effects = services_->effects](int code, const std::string& reason) {
        effects(mirlo_script::RefreshFailedLine(code, reason));
    });
}

void FrameworkHost::ShowInformation(platform::SceneObject& scrollView, const std::string& url,
                                    const std::string& viewName) {
    VelderFramework::Velder::Info_Show(scrollView, url, viewName);
}

void UseBundleHost(VelderFramework::DeploymentSettings& settings, const std::string& hostUrl) {
    // The list host is joined with "/" + identity, the preload base by plain
    // concatenation: "URL" and "URL/" both give one "/" before what follows.
    std::string folder = hostUrl;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Several trailing slashes are cut as well: "host/b//" gives the list host "host/b" and the
    // preload base "host/b/".
    settings.assetBundleHostUrl = folder;
    settings.preloadListBaseUrl = folder + "/";
}

}  // namespace mirlo_headless
