/*
 * Gives asset load failures fixed numbers and turns them into names for messages.
 */
#pragma once

#include <string_view>

namespace VelderFramework {

// Why loading an asset (packaged or from a bundle) failed. The values are
// stable: they cross into logs and application code as integers.
enum class AssetBundleLoadError : int {
    // Append new errors with the next free number, 10, and add a case to ToString; renumbering
    // would change the meaning of integers already logged.
    Undefined = 0,
    AssetBundleListIsNotReady = 1,
    // RequestFrameTask reports this when nothing was loaded, and NullAssetFound when the type
    // differs.
    NotContained = 2,
    CrcMismatched = 3,
    DownloadFailed = 4,
    AssetLoadFailed = 5,
    NullAssetFound = 6,
    NoAssetBundleFoundInList = 7,
    FailedToLoadDependentBundles = 8,
    NotContainedAssetBundle = 9,
};

constexpr std::string_view ToString(AssetBundleLoadError error) {
    // Without a default label, compilers can warn about an enumerator that has no case.
    switch (error) {
    case AssetBundleLoadError::Undefined: return "Undefined";
    case AssetBundleLoadError::AssetBundleListIsNotReady: return "AssetBundleListIsNotReady";
    case AssetBundleLoadError::NotContained: return "NotContained";
    case AssetBundleLoadError::CrcMismatched: return "CrcMismatched";
    case AssetBundleLoadError::DownloadFailed: return "DownloadFailed";
    case AssetBundleLoadError::AssetLoadFailed: return "AssetLoadFailed";
    case AssetBundleLoadError::NullAssetFound: return "NullAssetFound";
    case AssetBundleLoadError::NoAssetBundleFoundInList: return "NoAssetBundleFoundInList";
    case AssetBundleLoadError::FailedToLoadDependentBundles: return "FailedToLoadDependentBundles";
    case AssetBundleLoadError::NotContainedAssetBundle: return "NotContainedAssetBundle";
    }
    // Reached for integers cast from outside the list: 10 matches no case and reads the same as 0.
    return "Undefined";
}

}  // namespace VelderFramework
