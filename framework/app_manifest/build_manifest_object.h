#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/app_manifest/param_dict.h"
#include "framework/framework_export.h"

namespace VelderFramework::AppManifest {

// Facts fixed when the app was built. JSON members are the field names, in
// this order; an absent field is left out of the JSON.
struct VELDER_FRAMEWORK_EXPORT BuildManifestObject {
    std::string appVersion = "1.0.0";
    std::optional<std::string> buildNo;
    std::optional<std::string> buildMessage;
    std::optional<std::string> buildDate;
    std::optional<std::string> scmCommitId;
    std::optional<std::string> scmBranch;
    std::optional<std::string> buildNumber;
    std::optional<std::string> buildStartTime;
    std::optional<std::string> projectId;
    std::optional<std::string> bundleId;
    std::optional<std::string> engineVersion;
    std::optional<std::string> xcodeVersion;
    std::optional<std::string> cloudBuildTargetName;

    // Every field by name.
    ParamDict FieldDict() const;
    // Sets the field of that name; false when the record has no such field.
    bool SetField(const std::string& name, std::string value);

    bool operator==(const BuildManifestObject&) const = default;
};

VELDER_FRAMEWORK_EXPORT void to_json(nlohmann::ordered_json& json, const BuildManifestObject& record);
// Throws nlohmann::json::exception unless `json` is an object whose known
// members are strings or null; unknown members are ignored, missing ones keep
// their defaults.
VELDER_FRAMEWORK_EXPORT void from_json(const nlohmann::ordered_json& json, BuildManifestObject& record);

}  // namespace VelderFramework::AppManifest
