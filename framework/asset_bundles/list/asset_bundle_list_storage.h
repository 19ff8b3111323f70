#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/asset_bundles/list/asset_bundle_list.h"
#include "framework/framework_export.h"

namespace VelderFramework {

// The lists one loader holds, and every lookup by asset name, bundle name or
// list identity. Lists are enumerated in the order their identity was first
// added; replacing a list keeps its place. Main thread only.
class VELDER_FRAMEWORK_EXPORT AssetBundleListStorage {
public:
    // The download base URL of a list; may throw (an identity the app does not use).
    using BundleDownloadUrlRequired = std::function<std::string(const std::string& listIdentity)>;

    explicit AssetBundleListStorage(BundleDownloadUrlRequired onBundleDownloadUrlRequired);

    // Adds or replaces `newList`, refills the bundle-URL map and answers the new
    // asset-name -> bundle-name map. An exception of the URL supplier reaches
    // the caller; the list is held already and the URL map is partly refilled.
    std::map<std::string, std::string> Update(const AssetBundleList& newList);

    bool HasList(const std::string& identity) const;
    // Throws std::out_of_range for an identity that is not held.
    const AssetBundleList& GetListByIdentity(const std::string& identity) const;
    // The first non-empty entry of that name, lists in order; else the empty entry.
    AssetBundleInfo AssetBundleInfoFromBundleName(const std::string& bundleName) const;
    std::vector<std::string> WholeBundleNames() const;
    // The sum of the sizes of every entry named in `bundleNames` (a bundle in
    // two lists counts twice); a sum that 64 bits cannot hold stays at the
    // largest (or smallest) value instead of wrapping.
    std::int64_t AssetBundleWeightFromBundleNames(const std::vector<std::string>& bundleNames) const;
    // Base URL + bundle name; throws std::out_of_range for a name without a URL entry.
    std::string GetAssetBundleUrl(const std::string& bundleName) const;
    // "list:<identity> ver:<version>" per list, joined by ", ".
    std::string CurrentAssetBundleListInfos() const;

    const std::vector<std::pair<std::string, AssetBundleList>>& Lists() const { return storage; }

private:
    std::vector<std::pair<std::string, AssetBundleList>> storage;
    std::unordered_map<std::string, std::string> bundleNameAndDownloadUrlDict;
    BundleDownloadUrlRequired OnBundleDownloadUrlRequired;
};

}  // namespace VelderFramework
