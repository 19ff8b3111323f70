/*
 * Supplies the shared vocabulary of the asset-bundle feature: states, outcomes and error reasons
 * as int-backed enums, and two small value structs that pair such an answer with the detail a
 * caller needs. Nothing here holds state or performs work. ToString overloads turn five of the
 * enums into fixed texts, chosen by the argument's type, and fall back to a known name for a
 * number outside the enum.
 */
#pragma once

#include <string>
#include <string_view>

#include "framework/framework_export.h"

namespace VelderFramework {

// The state of the framework's asset-bundle feature.
enum class AssetBundlesFeatureState : int { None = 0, ListDownoading = 1, Ready = 2 };

// What a downloaded list changes for the bundles in use.
enum class CurrentUsingBundleCondition : int { UsingAssetsAreChanged = 0, NoUsingAssetsChanged = 1, AlreadyUpdated = 2 };

// Guards the update runner of announced lists.
enum class NewListDownloaderState : int { Ready = 0, Downloading = 1 };

// AlreadyDownloaded is an outcome here, whereas AlreadyDownloading is a ListDownloadError, so the
// two similar names belong to different branches of a caller.
enum class ListDownloadResult : int { AlreadyDownloaded = 0, ListDownloaded = 1 };

enum class ListDownloadError : int {
    VelderNotReady = 0,
    AlreadyDownloading = 1,
    FailedToDownload = 2,
    FailedToStoreDownloadedAssetBundleList = 3,
    NotCointainedInRuntimeManifestOrOther = 4,
};

enum class AssetBundlesError : int {
    VelderNotReady = 0,
    NeedToDownloadAssetBundleList = 1,
    ListLoading = 2,
    FailedToDiscardList = 3,
};

// No value stands for success: zero is UnloadAssetBundles_Failed, so success has to be told apart
// outside this enum.
enum class FactoryResetError : int {
    UnloadAssetBundles_Failed = 0,
    DeleteAllStorageCache_Failed = 1,
    DiscardAssetBundleList_Failed = 2,
};

struct VELDER_FRAMEWORK_EXPORT ListDownloadErrorAndCode {
    ListDownloadError error = ListDownloadError::VelderNotReady;
    int code = 0;  // the HTTP code for FailedToDownload, else 0
    // Compares both members, so FailedToDownload with code 404 differs from FailedToDownload with
    // code 500.
    bool operator==(const ListDownloadErrorAndCode&) const = default;
};

// Whether, and from where, to fetch an announced list.
struct VELDER_FRAMEWORK_EXPORT ShouldRequestOrNot {
    bool doOrNot = false;
    std::string url;
    static ShouldRequestOrNot Yes(std::string url) { return {true, std::move(url)}; }
    // The url is empty in this case, so test doOrNot before using it.
    static ShouldRequestOrNot No() { return {false, std::string()}; }
};

// The returned view points at a string literal and stays valid for the whole run. The switch has
// no default, which lets compilers warn when a new enumerator lacks a case.
constexpr std::string_view ToString(AssetBundlesFeatureState state) {
    switch (state) {
    case AssetBundlesFeatureState::None: return "None";
    case AssetBundlesFeatureState::ListDownoading: return "ListDownoading";
    case AssetBundlesFeatureState::Ready: return "Ready";
    }
    // Reached only for a number that names no enumerator: a state cast from 7 gives "None".
    return "None";
}

constexpr std::string_view ToString(CurrentUsingBundleCondition condition) {
    switch (condition) {
    case CurrentUsingBundleCondition::UsingAssetsAreChanged: return "UsingAssetsAreChanged";
    case CurrentUsingBundleCondition::NoUsingAssetsChanged: return "NoUsingAssetsChanged";
    case CurrentUsingBundleCondition::AlreadyUpdated: return "AlreadyUpdated";
    }
    // The fallback here is the name of value 2, not of zero, so a condition cast from 9 reads
    // "AlreadyUpdated".
    return "AlreadyUpdated";
}

constexpr std::string_view ToString(ListDownloadError error) {
    switch (error) {
    case ListDownloadError::VelderNotReady: return "VelderNotReady";
    case ListDownloadError::AlreadyDownloading: return "AlreadyDownloading";
    case ListDownloadError::FailedToDownload: return "FailedToDownload";
    case ListDownloadError::FailedToStoreDownloadedAssetBundleList: return "FailedToStoreDownloadedAssetBundleList";
    case ListDownloadError::NotCointainedInRuntimeManifestOrOther: return "NotCointainedInRuntimeManifestOrOther";
    }
    // An unknown number gives the same text as a real VelderNotReady, so the text alone cannot
    // tell them apart.
    return "VelderNotReady";
}

constexpr std::string_view ToString(AssetBundlesError error) {
    switch (error) {
    case AssetBundlesError::VelderNotReady: return "VelderNotReady";
    case AssetBundlesError::NeedToDownloadAssetBundleList: return "NeedToDownloadAssetBundleList";
    case AssetBundlesError::ListLoading: return "ListLoading";
    case AssetBundlesError::FailedToDiscardList: return "FailedToDiscardList";
    }
    return "VelderNotReady";
}

constexpr std::string_view ToString(FactoryResetError error) {
    switch (error) {
    case FactoryResetError::UnloadAssetBundles_Failed: return "UnloadAssetBundles_Failed";
    case FactoryResetError::DeleteAllStorageCache_Failed: return "DeleteAllStorageCache_Failed";
    case FactoryResetError::DiscardAssetBundleList_Failed: return "DiscardAssetBundleList_Failed";
    }
    return "UnloadAssetBundles_Failed";
}

}  // namespace VelderFramework
