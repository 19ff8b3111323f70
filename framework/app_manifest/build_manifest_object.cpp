/*
 * Gives the build record its access by name and its JSON form, both driven by one table that pairs
 * each optional field's name with a pointer to its member. appVersion is not optional, so each
 * function handles it apart from the table. A field added to the struct but not to the table would
 * be missing from the dictionary, from SetField and from the JSON, though equality would still
 * compare it.
 */
#include "framework/app_manifest/build_manifest_object.h"

#include <array>
#include <string_view>

#include "framework/app_manifest/detail/manifest_json.h"

namespace VelderFramework::AppManifest {

namespace {

using Optional = std::optional<std::string> BuildManifestObject::*;
struct OptionalField {
    const char* name;
    Optional member;
};

// Every field after appVersion, in declaration order.
constexpr std::array<OptionalField, 12> kOptionalFields{{
    {"buildNo", &BuildManifestObject::buildNo},
    {"buildMessage", &BuildManifestObject::buildMessage},
    {"buildDate", &BuildManifestObject::buildDate},
    {"scmCommitId", &BuildManifestObject::scmCommitId},
    {"scmBranch", &BuildManifestObject::scmBranch},
    {"buildNumber", &BuildManifestObject::buildNumber},
    {"buildStartTime", &BuildManifestObject::buildStartTime},
    {"projectId", &BuildManifestObject::projectId},
    {"bundleId", &BuildManifestObject::bundleId},
    {"engineVersion", &BuildManifestObject::engineVersion},
    {"xcodeVersion", &BuildManifestObject::xcodeVersion},
    {"cloudBuildTargetName", &BuildManifestObject::cloudBuildTargetName},
}};

constexpr const char* kAppVersion = "appVersion";

}  // namespace

ParamDict BuildManifestObject::FieldDict() const {
    ParamDict dict{{kAppVersion, appVersion}};
    // Absent fields are entered too, as keys without a value, so the dictionary has all 13 keys
    // whatever the record holds.
    for (const auto& field : kOptionalFields) dict[field.name] = this->*field.member;
    return dict;
}

bool BuildManifestObject::SetField(const std::string& name, std::string value) {
    if (name == kAppVersion) {
        appVersion = std::move(value);
        return true;
    }
    for (const auto& field : kOptionalFields) {
        if (name == field.name) {
            this->*field.member = std::move(value);
            return true;
        }
    }
    return false;
}

void to_json(nlohmann::ordered_json& json, const BuildManifestObject& record) {
    json = nlohmann::ordered_json::object();
    json[kAppVersion] = record.appVersion;
    for (const auto& field : kOptionalFields) detail::WriteMember(json, field.name, record.*field.member);
}

void from_json(const nlohmann::ordered_json& json, BuildManifestObject& record) {
    detail::RequireObject(json, "build manifest");
    // Reading into a fresh record gives missing members their defaults rather than the old values
    // of record, and a throw halfway leaves record untouched.
    BuildManifestObject read;
    detail::ReadMember(json, kAppVersion, read.appVersion);
    for (const auto& field : kOptionalFields) detail::ReadMember(json, field.name, read.*field.member);
    record = std::move(read);
}

}  // namespace VelderFramework::AppManifest
