#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/app_manifest/param_dict.h"
#include "framework/framework_export.h"

namespace VelderFramework::AppManifest {

// The manifest a cloud build service produces; the build manifest carries the
// same fields. Not read at run time.
struct VELDER_FRAMEWORK_EXPORT CloudBuildManifest {
    std::optional<std::string> scmCommitId;
    std::optional<std::string> scmBranch;
    std::optional<std::string> buildNumber;
    std::optional<std::string> buildStartTime;
    std::optional<std::string> projectId;
    std::optional<std::string> bundleId;
    std::optional<std::string> engineVersion;
    std::optional<std::string> xcodeVersion;
    std::optional<std::string> cloudBuildTargetName;

    ParamDict FieldDict() const;

    bool operator==(const CloudBuildManifest&) const = default;
};

VELDER_FRAMEWORK_EXPORT void to_json(nlohmann::ordered_json& json, const CloudBuildManifest& record);
VELDER_FRAMEWORK_EXPORT void from_json(const nlohmann::ordered_json& json, CloudBuildManifest& record);

}  // namespace VelderFramework::AppManifest
