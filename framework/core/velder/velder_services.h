#pragma once

#include <filesystem>

#include "framework/core/config/deployment_settings.h"

namespace platform {
class Engine;
class HttpClient;
class WorkerPool;
class ResourceLoader;
class SecureKeyStore;
}  // namespace platform

namespace VelderFramework {

// The platform services the framework object runs on, borrowed for its whole
// life. The application (or a test) owns them; the engine's clock is the
// framework's clock.
struct VelderServices {
    platform::Engine& engine;
    platform::HttpClient& http;
    platform::WorkerPool& workers;
    platform::ResourceLoader& resources;
    platform::SecureKeyStore& keys;
    DeploymentSettings settings;
    // The platform's persistent data directory: EntryPoint's base path.
    std::filesystem::path persistentDataPath;
};

}  // namespace VelderFramework
