#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "framework/framework_export.h"

namespace VelderFramework::AppManifest {

// One asset-bundle list the app uses: which list, where it and its bundles
// are downloaded from, and the version in use.
struct VELDER_FRAMEWORK_EXPORT AssetBundleListInfo {
    std::string listIdentity;
    std::string listDownloadUrl;
    std::string listVersion;

    bool operator==(const AssetBundleListInfo&) const = default;
};

VELDER_FRAMEWORK_EXPORT void to_json(nlohmann::ordered_json& json, const AssetBundleListInfo& info);
// Throws nlohmann::json::exception unless `json` is an object with the three
// string members.
VELDER_FRAMEWORK_EXPORT void from_json(const nlohmann::ordered_json& json, AssetBundleListInfo& info);

}  // namespace VelderFramework::AppManifest
