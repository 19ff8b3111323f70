#include "apps/mirlo_headless/framework_host.h"

#include "framework/core/velder/velder.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"
#include "platform/store/local_store.h"
#include "platform/store/network_reachability.h"
#include "platform/store/store_updater.h"
#include "platform/resources/resource_loader.h"
#include "platform/worker/worker_pool.h"

namespace mirlo_headless {

struct FrameworkHost::Services {
    Services(const std::filesystem::path& resourcesDir, const std::filesystem::path& storeDir)
        : resources(resourcesDir, workers), store(platform::store::StoreSettings{storeDir}) {}
    platform::WorkerPool workers{2};
    platform::HttpClient http;
    platform::ResourceLoader resources;
    platform::store::LocalStore store;
    platform::store::NetworkState network;
};

FrameworkHost::FrameworkHost(platform::Engine& engine, platform::SecureKeyStore& keys,
                             const VelderFramework::DeploymentSettings& settings,
                             const std::filesystem::path& persistentData, const std::filesystem::path& resources,
                             const std::filesystem::path& storeDirectory,
                             std::function<std::string()> deviceUniqueIdentifier)
    : services_(std::make_unique<Services>(resources, storeDirectory)) {
    auto& storeObject = engine.CreateObject("LocalStore");
    engine.KeepAcrossScenes(storeObject);
    storeObject.AddComponent<platform::store::StoreUpdater>(services_->store);

    VelderFramework::VelderServices services{engine,   services_->http, services_->workers, services_->resources,
                                             keys,     settings,        persistentData,     &services_->store,
                                             &services_->network, std::move(deviceUniqueIdentifier)};
    VelderFramework::Velder::EntryPoint(services);
}

FrameworkHost::~FrameworkHost() { VelderFramework::Velder::Release(); }

}  // namespace mirlo_headless
