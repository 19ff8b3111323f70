#pragma once

#include <string_view>

#include "framework/framework_export.h"

namespace VelderFramework {

// Constants of the asset-bundle feature.
struct VELDER_FRAMEWORK_EXPORT AssetBundlesSettings {
    // Storage domain of the stored lists: one file per list, named by its identity.
    static constexpr std::string_view ASSETBUNDLES_LIST_STORED_DOMAIN = "assetbundles";
    // Platform segment of list and bundle URLs; the hosts' folders are laid out with it.
    static constexpr std::string_view PLATFORM_STR = "Android";
    // Prefixes of connection identifiers.
    static constexpr std::string_view ASSETBUNDLES_DOWNLOAD_PREFIX = "assetbundle_";
    static constexpr std::string_view ASSETBUNDLES_PRELOADLIST_PREFIX = "preloadlist_";
    static constexpr std::string_view ASSETBUNDLES_ASSETBUNDLELIST_PREFIX = "assetbundlelist_";
    // Default time-out of list downloads and of preloading by URL, in seconds.
    static constexpr double TIMEOUT_SEC = 10.0;
};

}  // namespace VelderFramework
