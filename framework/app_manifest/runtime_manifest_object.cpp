/*
 * Builds the default set of asset bundle lists, describes lists as text and converts them to and
 * from JSON. The work is done on resourceInfos in vector order, and single entries are converted
 * by the to_json and from_json of AssetBundleListInfo.
 */
#include "framework/app_manifest/runtime_manifest_object.h"

#include "framework/app_manifest/detail/manifest_json.h"

namespace VelderFramework::AppManifest {

RuntimeManifestObject RuntimeManifestObject::NewDefault(const std::string& defaultListDownloadUrl) {
    RuntimeManifestObject record;
    for (const std::string_view identity : DEFAULT_LIST_IDENTITIES) {
        record.resourceInfos.push_back(
            {std::string(identity), defaultListDownloadUrl, std::string(DEFAULT_LIST_VERSION)});
    }
    return record;
}

std::string RuntimeManifestObject::ResourceVersionDescription() const {
    std::string description;
    for (const auto& info : resourceInfos) {
        // The text so far tells whether a comma is due: after the first entry it holds at least
        // the colon, even if identity and version are empty.
        if (!description.empty()) description += ',';
        description += info.listIdentity + ":" + info.listVersion;
    }
    return description;
}

std::string RuntimeManifestObject::ToString() const {
    std::string text = "AssetBundleListInfos:";
    // A flag is needed here because text starts with a heading and so is never empty.
    bool first = true;
    for (const auto& info : resourceInfos) {
        if (!first) text += ",\n";
        first = false;
        text += "listIdentity:" + info.listIdentity + " listDownloadUrl:" + info.listDownloadUrl +
                " listVersion:" + info.listVersion;
    }
    return text;
}

ParamDict RuntimeManifestObject::FieldDict() const {
    return {{"resourceInfos", std::string(RESOURCE_INFOS_TYPE_NAME)}};
}

void to_json(nlohmann::ordered_json& json, const RuntimeManifestObject& record) {
    json = nlohmann::ordered_json::object();
    json["resourceInfos"] = record.resourceInfos;
}

void from_json(const nlohmann::ordered_json& json, RuntimeManifestObject& record) {
    detail::RequireObject(json, "runtime manifest");
    // The whole vector is read before the assignment, so a bad entry throws and leaves the record
    // as it was.
    record.resourceInfos = json.at("resourceInfos").get<std::vector<AssetBundleListInfo>>();
}

}  // namespace VelderFramework::AppManifest
