#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace VelderFramework::AppManifest {

// One asset-bundle list the app uses: which list, where it and its bundles
// are downloaded from, and the version in use.
struct AssetBundleListInfo {
    std::string listIdentity;
    std::string listDownloadUrl;
    std::string listVersion;

    bool operator==(const AssetBundleListInfo&) const = default;
};

void to_json(nlohmann::ordered_json& json, const AssetBundleListInfo& info);
// Throws nlohmann::json::exception unless `json` is an object with the three
// string members.
void from_json(const nlohmann::ordered_json& json, AssetBundleListInfo& info);

}  // namespace VelderFramework::AppManifest
