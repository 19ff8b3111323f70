/*
 * Chooses a root directory from the environment and derives the four storage paths from it.
 */
#include "platform/storage/platform_paths.h"

#include <cstdlib>

namespace platform {

PlatformPaths PlatformPaths::Under(const std::filesystem::path& root) {
    return {root / "data", root / "platform", root / "keys", root / "resources"};
}

PlatformPaths PlatformPaths::ForUser(const std::string& appName) {
    // The override is the root itself, without appName; a variable set to an empty string counts
    // as unset.
    if (const char* root = std::getenv("VELDER_DATA_ROOT"); root && *root) return Under(root);
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        // Last resort when neither variable gives a base.
        base = std::filesystem::temp_directory_path();
    }
    return Under(base / appName);
}

}  // namespace platform
