#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "framework/core/config/deployment_settings.h"

namespace platform {
class Engine;
class SceneObject;
class SecureKeyStore;
namespace store {
class LocalStore;
}
}  // namespace platform

namespace mirlo_headless {

// The framework object of the run and the platform services only it uses
// (HTTP, workers, packaged resources, the bundle storage cache, the local
// in-app purchase store and its per-frame pump): started on construction with
// Velder.EntryPoint, released on destruction, before the engine goes.
// The store's events and the authentication's final failures go to `effects`
// as effect lines.
// Kept behind its own header so the driver's other sources need none of the
// framework's headers.
class FrameworkHost {
public:
    FrameworkHost(platform::Engine& engine, platform::SecureKeyStore& keys,
                  const VelderFramework::DeploymentSettings& settings, const std::filesystem::path& persistentData,
                  const std::filesystem::path& resources, const std::filesystem::path& storeDirectory,
                  const std::filesystem::path& bundleCacheDirectory,
                  std::function<std::string()> deviceUniqueIdentifier, std::function<void(std::string)> effects);
    ~FrameworkHost();
    FrameworkHost(const FrameworkHost&) = delete;
    FrameworkHost& operator=(const FrameworkHost&) = delete;

    // The local store, whose next purchases a script decides.
    platform::store::LocalStore& Store();
    // Shows `url` in an information view under `scrollView` (Velder::Info_Show).
    void ShowInformation(platform::SceneObject& scrollView, const std::string& url, const std::string& viewName);
    // Called after every frame: registers the boot- and refresh-failure
    // callbacks as soon as the framework's boot has made its router.
    void AfterFrame();

private:
    struct Services;
    std::unique_ptr<Services> services_;
    bool authWatched_ = false;
};

// Points `settings` at the asset-bundle list host `hostUrl` (the shells'
// --bundles): lists and bundles, and preload lists, which are published
// beside the lists on the same host.
void UseBundleHost(VelderFramework::DeploymentSettings& settings, const std::string& hostUrl);

}  // namespace mirlo_headless
