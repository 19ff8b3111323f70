/*
 * Maps the cloud build record to a dictionary by name and to and from JSON, using one table of
 * names and member pointers. The functions hold no field names of their own, so a field takes part
 * in them only once it is in the table. The table's order is also the member order of the JSON
 * written, because ordered_json keeps insertion order.
 */
#include "framework/app_manifest/cloud_build_manifest.h"

#include <array>

#include "framework/app_manifest/detail/manifest_json.h"

namespace VelderFramework::AppManifest {

namespace {

struct Field {
    const char* name;
    std::optional<std::string> CloudBuildManifest::*member;
};

constexpr std::array<Field, 9> kFields{{
    {"scmCommitId", &CloudBuildManifest::scmCommitId},
    {"scmBranch", &CloudBuildManifest::scmBranch},
    {"buildNumber", &CloudBuildManifest::buildNumber},
    {"buildStartTime", &CloudBuildManifest::buildStartTime},
    {"projectId", &CloudBuildManifest::projectId},
    {"bundleId", &CloudBuildManifest::bundleId},
    {"engineVersion", &CloudBuildManifest::engineVersion},
    {"xcodeVersion", &CloudBuildManifest::xcodeVersion},
    {"cloudBuildTargetName", &CloudBuildManifest::cloudBuildTargetName},
}};

}  // namespace

ParamDict CloudBuildManifest::FieldDict() const {
    ParamDict dict;
    for (const auto& field : kFields) dict[field.name] = this->*field.member;
    return dict;
}

void to_json(nlohmann::ordered_json& json, const CloudBuildManifest& record) {
    json = nlohmann::ordered_json::object();
    for (const auto& field : kFields) detail::WriteMember(json, field.name, record.*field.member);
}

void from_json(const nlohmann::ordered_json& json, CloudBuildManifest& record) {
    detail::RequireObject(json, "cloud build manifest");
    CloudBuildManifest read;
    // A missing member and a null one give the same result here, since every field of read starts
    // out absent.
    for (const auto& field : kFields) detail::ReadMember(json, field.name, read.*field.member);
    record = std::move(read);
}

}  // namespace VelderFramework::AppManifest
