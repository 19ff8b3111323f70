#pragma once

#include <filesystem>
#include <memory>

#include "framework/core/config/deployment_settings.h"

namespace platform {
class Engine;
class SecureKeyStore;
}  // namespace platform

namespace mirlo_headless {

// The framework object of the run and the platform services only it uses
// (HTTP, workers, packaged resources): started on construction with
// Velder.EntryPoint, released on destruction, before the engine goes.
// Kept behind its own header so the driver's other sources need none of the
// framework's headers.
class FrameworkHost {
public:
    FrameworkHost(platform::Engine& engine, platform::SecureKeyStore& keys,
                  const VelderFramework::DeploymentSettings& settings, const std::filesystem::path& persistentData,
                  const std::filesystem::path& resources);
    ~FrameworkHost();
    FrameworkHost(const FrameworkHost&) = delete;
    FrameworkHost& operator=(const FrameworkHost&) = delete;

private:
    struct Services;
    std::unique_ptr<Services> services_;
};

}  // namespace mirlo_headless
