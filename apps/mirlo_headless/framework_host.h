#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "framework/core/config/deployment_settings.h"

namespace platform {
class Engine;
class SecureKeyStore;
}  // namespace platform

namespace mirlo_headless {

// The framework object of the run and the platform services only it uses
// (HTTP, workers, packaged resources, the local in-app purchase store and its
// per-frame pump): started on construction with
// Velder.EntryPoint, released on destruction, before the engine goes.
// Kept behind its own header so the driver's other sources need none of the
// framework's headers.
class FrameworkHost {
public:
    FrameworkHost(platform::Engine& engine, platform::SecureKeyStore& keys,
                  const VelderFramework::DeploymentSettings& settings, const std::filesystem::path& persistentData,
                  const std::filesystem::path& resources, const std::filesystem::path& storeDirectory,
                  std::function<std::string()> deviceUniqueIdentifier);
    ~FrameworkHost();
    FrameworkHost(const FrameworkHost&) = delete;
    FrameworkHost& operator=(const FrameworkHost&) = delete;

private:
    struct Services;
    std::unique_ptr<Services> services_;
};

}  // namespace mirlo_headless
