/*
 * Keeps the held lists in a vector of identity and list pairs, and beside it a map from bundle
 * name to download base URL that is derived from them. Update is the only method that changes
 * either; it stores the list first, then rebuilds the URL map, then computes the asset map it
 * returns. The lookups scan the vector in order, except the URL lookup, which depends on the map
 * from the last Update.
 */
#include "framework/asset_bundles/list/asset_bundle_list_storage.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace VelderFramework {

AssetBundleListStorage::AssetBundleListStorage(BundleDownloadUrlRequired onBundleDownloadUrlRequired)
    : OnBundleDownloadUrlRequired(std::move(onBundleDownloadUrlRequired)) {}

std::map<std::string, std::string> AssetBundleListStorage::Update(const AssetBundleList& newList) {
    const auto held = std::find_if(storage.begin(), storage.end(),
                                   [&](const auto& entry) { return entry.first == newList.identity; });
    if (held != storage.end()) held->second = newList;
    else storage.emplace_back(newList.identity, newList);

    // Rebuilt from nothing so that bundles dropped by a replaced list lose their URL entry. When
    // two lists share a bundle name, the later list's base URL wins.
    bundleNameAndDownloadUrlDict.clear();
    for (const auto& [identity, list] : storage) {
        const std::string baseUrl = OnBundleDownloadUrlRequired(identity);
        for (const AssetBundleInfo& info : list.assetBundles) bundleNameAndDownloadUrlDict[info.bundleName] = baseUrl;
    }

    // Built from all held lists, not just the new one, so a caller can replace its old map
    // outright. An asset named twice maps to the bundle visited last.
    std::map<std::string, std::string> assetToBundle;
    for (const auto& entry : storage)
        for (const AssetBundleInfo& info : entry.second.assetBundles)
            for (const std::string& assetName : info.assetNames) assetToBundle[assetName] = info.bundleName;
    return assetToBundle;
}

bool AssetBundleListStorage::HasList(const std::string& identity) const {
    return std::any_of(storage.begin(), storage.end(), [&](const auto& entry) { return entry.first == identity; });
}

// The reference points into the vector: a later Update may overwrite the list or move it when the
// vector grows, so copy what must outlast that call.
const AssetBundleList& AssetBundleListStorage::GetListByIdentity(const std::string& identity) const {
    for (const auto& entry : storage)
        if (entry.first == identity) return entry.second;
    throw std::out_of_range("no AssetBundleList held for identity:" + identity);
}

AssetBundleInfo AssetBundleListStorage::AssetBundleInfoFromBundleName(const std::string& bundleName) const {
    for (const auto& entry : storage) {
        const auto& bundles = entry.second.assetBundles;
        const auto found = std::find_if(bundles.begin(), bundles.end(),
                                        [&](const AssetBundleInfo& info) { return info.bundleName == bundleName; });
        // An empty match does not end the search; the next list is tried. Callers detect a miss
        // with IsEmpty on the returned copy.
        if (found != bundles.end() && !AssetBundleInfo::IsEmpty(*found)) return *found;
    }
    return AssetBundleInfo{};
}

// Names come out in list order, with repeats and empty entries kept.
std::vector<std::string> AssetBundleListStorage::WholeBundleNames() const {
    std::vector<std::string> names;
    for (const auto& entry : storage)
        for (const AssetBundleInfo& info : entry.second.assetBundles) names.push_back(info.bundleName);
    return names;
}

std::int64_t AssetBundleListStorage::AssetBundleWeightFromBundleNames(const std::vector<std::string>& bundleNames) const {
    // Sizes come from the host: a sum past either end of 64 bits stays at that end.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    std::int64_t weight = 0;
    for (const auto& entry : storage)
        for (const AssetBundleInfo& info : entry.second.assetBundles)
            if (std::find(bundleNames.begin(), bundleNames.end(), info.bundleName) != bundleNames.end()) {
                // The limit is tested by subtraction because adding first could overflow, which is
                // undefined for signed integers. With weight at most - 5 and a size of 10, weight
                // > most - 10 holds, so the result is most.
                if (info.size > 0 && weight > most - info.size) weight = most;
                else if (info.size < 0 && weight < least - info.size) weight = least;
                else weight += info.size;
            }
    return weight;
}

std::string AssetBundleListStorage::GetAssetBundleUrl(const std::string& bundleName) const {
    const auto found = bundleNameAndDownloadUrlDict.find(bundleName);
    if (found == bundleNameAndDownloadUrlDict.end())
        throw std::out_of_range("no download url held for bundleName:" + bundleName);
    // Joined without a separator, so the base must bring its own: "base/" and "ui" give "base/ui".
    return found->second + bundleName;
}

std::string AssetBundleListStorage::CurrentAssetBundleListInfos() const {
    std::string text;
    for (const auto& [identity, list] : storage) {
        // The separator goes before every list but the first, as in "list:main_assets ver:1.0.0,
        // list:scenes ver:1.0.0"; with no lists the text is empty.
        if (!text.empty()) text += ", ";
        text += "list:" + identity + " ver:" + list.version;
    }
    return text;
}

}  // namespace VelderFramework
