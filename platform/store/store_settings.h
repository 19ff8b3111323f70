#pragma once

#include <filesystem>
#include <string>

#include "platform/platform_export.h"
#include "platform/storage/platform_paths.h"

namespace platform::store {

// Where the local store keeps its state and what it stamps into receipts.
// `directory` holds the store's key pair and its transactions; it belongs to
// the platform, never to the framework's file store. `bundleIdentifier` is
// the app's identity: receipts carry it and the receipt validator insists on
// it.
struct VELDER_PLATFORM_EXPORT StoreSettings {
    std::filesystem::path directory;
    std::string storeName = "GooglePlay";
    std::string bundleIdentifier = "velder.mirlo";

    // The store's directory inside the platform's own directory.
    static StoreSettings ForPlatform(const PlatformPaths& paths) { return StoreSettings{paths.platformOwn / "store"}; }
};

}  // namespace platform::store
