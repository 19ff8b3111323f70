#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "framework/core/config/deployment_settings.h"
#include "framework/framework_export.h"

namespace platform {
class Engine;
class HttpClient;
class WorkerPool;
class ResourceLoader;
class SecureKeyStore;
class BundleStorageCache;
namespace store {
class IPurchasingService;
class NetworkState;
}  // namespace store
}  // namespace platform

namespace VelderFramework {

// The platform services the framework object runs on, borrowed for its whole
// life. The application (or a test) owns them; the engine's clock is the
// framework's clock.
struct VELDER_FRAMEWORK_EXPORT VelderServices {
    platform::Engine& engine;
    platform::HttpClient& http;
    platform::WorkerPool& workers;
    platform::ResourceLoader& resources;
    platform::SecureKeyStore& keys;
    DeploymentSettings settings;
    // The platform's persistent data directory: EntryPoint's base path.
    std::filesystem::path persistentDataPath;
    // The in-app purchase service and the network's reachability; without
    // them the purchase feature stays Loading.
    platform::store::IPurchasingService* store = nullptr;
    const platform::store::NetworkState* network = nullptr;
    // The device's unique identifier, sent with the product list request.
    std::function<std::string()> deviceUniqueIdentifier;
    // The platform's bundle storage cache; without one the framework keeps
    // its own next to the persistent data directory (never inside it).
    platform::BundleStorageCache* bundleCache = nullptr;
};

}  // namespace VelderFramework
