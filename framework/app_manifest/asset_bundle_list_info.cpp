/*
 * Converts one list entry to and from a JSON object; on reading, all three members are required.
 */
#include "framework/app_manifest/asset_bundle_list_info.h"

#include "framework/app_manifest/detail/manifest_json.h"

namespace VelderFramework::AppManifest {

void to_json(nlohmann::ordered_json& json, const AssetBundleListInfo& info) {
    json = nlohmann::ordered_json::object();
    json["listIdentity"] = info.listIdentity;
    json["listDownloadUrl"] = info.listDownloadUrl;
    json["listVersion"] = info.listVersion;
}

void from_json(const nlohmann::ordered_json& json, AssetBundleListInfo& info) {
    detail::RequireObject(json, "asset bundle list info");
    // The temporary is complete before it is assigned, so a missing or non-string member throws
    // and leaves info as it was.
    info = AssetBundleListInfo{detail::RequireMember(json, "listIdentity"), detail::RequireMember(json, "listDownloadUrl"),
                               detail::RequireMember(json, "listVersion")};
}

}  // namespace VelderFramework::AppManifest
