// The library's own version and revision: compiled into it, so that a game
// linked shared learns the installed library's, not the one it was built on.
#include "framework/core/version/library_version.h"

#include "framework/app_manifest/build_info.h"
#include "framework/app_manifest/build_revision.h"

namespace VelderFramework {

std::string LibraryVersionInfo::Description() const {
    std::string line = "Velder " + std::string(version);
    if (!revision.empty() && revision != "unknown") line += " (revision " + std::string(revision.substr(0, 12)) + ")";
    return line;
}

LibraryVersionInfo LibraryVersion() {
    return {AppManifest::BuildInfo::ENGINE_VERSION, AppManifest::BuildInfo::SOURCE_REVISION};
}

}  // namespace VelderFramework
