#pragma once

#include <filesystem>
#include <string>

#include "platform/platform_export.h"

namespace platform {

// Where things live on the device. `persistentData` is the framework's file
// store; `platformOwn` holds the platform's own files (device identifier,
// preferences, the store's state, the leaderboard) and is a sibling of it,
// never inside it, so a platform file never shows up as a framework file.
// `secureKeys` holds keys for protected content, outside the data directory.
struct VELDER_PLATFORM_EXPORT PlatformPaths {
    std::filesystem::path persistentData;
    std::filesystem::path platformOwn;
    std::filesystem::path secureKeys;
    std::filesystem::path resources;

    // Everything under one root: root/data, root/platform, root/keys.
    static PlatformPaths Under(const std::filesystem::path& root);
    // The user's data directory ($XDG_DATA_HOME or ~/.local/share) / appName;
    // VELDER_DATA_ROOT overrides the root for deployments and demos.
    static PlatformPaths ForUser(const std::string& appName);
};

}  // namespace platform
