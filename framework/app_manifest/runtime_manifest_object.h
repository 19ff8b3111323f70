#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app_manifest/asset_bundle_list_info.h"
#include "framework/app_manifest/param_dict.h"
#include "framework/framework_export.h"

namespace VelderFramework::AppManifest {

// What may change while the app is installed: the asset-bundle lists in use.
// Stored as compact JSON {"resourceInfos":[{"listIdentity":..,
// "listDownloadUrl":..,"listVersion":..},...]}.
struct VELDER_FRAMEWORK_EXPORT RuntimeManifestObject {
    // The text form of the field resourceInfos in FieldDict().
    static constexpr std::string_view RESOURCE_INFOS_TYPE_NAME = "VelderFramework.AppManifest.AssetBundleListInfo[]";
    // The lists of a new manifest, in order, each at version DEFAULT_LIST_VERSION.
    static constexpr std::string_view DEFAULT_LIST_IDENTITIES[] = {"main_assets", "sub_assets", "scenes"};
    static constexpr std::string_view DEFAULT_LIST_VERSION = "1.0.0";

    std::vector<AssetBundleListInfo> resourceInfos;

    // No lists (the state a stored text is read into).
    RuntimeManifestObject() = default;
    explicit RuntimeManifestObject(std::vector<AssetBundleListInfo> infos) : resourceInfos(std::move(infos)) {}

    // A new manifest: the default lists, each downloaded below the default
    // asset-bundle host base URL (a deployment setting).
    static RuntimeManifestObject NewDefault(const std::string& defaultListDownloadUrl);

    // "main_assets:1.0.0,sub_assets:1.0.0,scenes:1.0.0": identity ":" version
    // of every list in order, joined by ",".
    std::string ResourceVersionDescription() const;
    // "AssetBundleListInfos:" and, per list, "listIdentity:<id> listDownloadUrl:<url>
    // listVersion:<version>", the lists joined by ",\n".
    std::string ToString() const;
    // {"resourceInfos": RESOURCE_INFOS_TYPE_NAME}.
    ParamDict FieldDict() const;

    bool operator==(const RuntimeManifestObject&) const = default;
};

VELDER_FRAMEWORK_EXPORT void to_json(nlohmann::ordered_json& json, const RuntimeManifestObject& record);
// Throws nlohmann::json::exception unless `json` is an object whose member
// resourceInfos is an array of list entries.
VELDER_FRAMEWORK_EXPORT void from_json(const nlohmann::ordered_json& json, RuntimeManifestObject& record);

}  // namespace VelderFramework::AppManifest
