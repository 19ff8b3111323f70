#include "apps/mirlo_headless/framework_host.h"

#include "framework/core/velder/velder.h"
#include "platform/http/http_client.h"
#include "platform/resources/resource_loader.h"
#include "platform/worker/worker_pool.h"

namespace mirlo_headless {

struct FrameworkHost::Services {
    explicit Services(const std::filesystem::path& resourcesDir) : resources(resourcesDir, workers) {}
    platform::WorkerPool workers{2};
    platform::HttpClient http;
    platform::ResourceLoader resources;
};

FrameworkHost::FrameworkHost(platform::Engine& engine, platform::SecureKeyStore& keys,
                             const VelderFramework::DeploymentSettings& settings,
                             const std::filesystem::path& persistentData, const std::filesystem::path& resources)
    : services_(std::make_unique<Services>(resources)) {
    VelderFramework::Velder::EntryPoint(VelderFramework::VelderServices{
        engine, services_->http, services_->workers, services_->resources, keys, settings, persistentData});
}

FrameworkHost::~FrameworkHost() { VelderFramework::Velder::Release(); }

}  // namespace mirlo_headless
