#pragma once

#include <string>
#include <string_view>

#include "framework/framework_export.h"

namespace VelderFramework::AppManifest {

// Constants of the manifests and the text form the build step writes.
class VELDER_FRAMEWORK_EXPORT AppManifestStoreSettings {
public:
    // Name of the packaged text resource that holds the build manifest.
    static constexpr std::string_view BUILDMANIFEST_RESOURCE_NAME = "BuildManifest";
    // Project path to which a build step of the engine's project layout writes
    // the build manifest; this build writes it into the build tree's resources
    // folder instead (build_step/BuildManifest.cmake).
    static constexpr std::string_view BUILDMANIFEST_PATH =
        "Assets/Velder/Manifest/ShouldGitIgnore/Resources/BuildManifest.json";

    // The JSON text with one member per line: every `",` becomes `",\n\t`,
    // then every `{"` becomes `{\t\n\t"`, then every `"}` becomes `"\n}`.
    // Nothing else changes.
    static std::string Prettify(std::string_view jsonVal);
};

}  // namespace VelderFramework::AppManifest
