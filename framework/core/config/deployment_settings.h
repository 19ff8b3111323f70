#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/framework_export.h"
#include "framework/maintenance/maintenance_settings.h"
#include "platform/http/tls_trust.h"

namespace VelderFramework {

// Values that belong to a deployment, not to the code: where the game server
// is, the boot credential, the default asset-bundle host and the maintenance
// page. Read at run time so that one build serves every environment and tests
// can point the framework at a loopback server.
//
// Sources, later ones winning: the build's defaults; a settings file of
// "KEY=value" lines (blank lines and lines starting with "#" ignored); the
// environment variables VELDER_SERVER_URL, VELDER_AUTH_BOOT,
// VELDER_ASSET_BUNDLE_HOST_URL, VELDER_MAINTENANCE_URL,
// VELDER_ASSETBUNDLES_URL_DOWNLOAD_PRELOADLIST, VELDER_STALL_LIMIT_SEC,
// VELDER_INITIAL_ASSET_BUNDLE_LISTS, VELDER_TLS_CA_FILE and VELDER_TLS_PINNED_PUBLIC_KEY.
struct VELDER_FRAMEWORK_EXPORT DeploymentSettings {
    // An asset-bundle list a new runtime manifest names, and its version.
    struct BundleListVersion {
        std::string identity;
        std::string version;
        bool operator==(const BundleListVersion&) const = default;
    };
    std::string serverUrl = "http://127.0.0.1:8080/tq_mirlo/";
    std::string authBoot = "mlo";  // 3 bytes
    // The host folder: list and bundle URLs append "/" + identity, so no
    // trailing "/" here (it would give "bundles//identity").
    std::string assetBundleHostUrl = "http://127.0.0.1:8080/bundles";
    std::string maintenanceUrl = std::string(MaintenanceSettings::MAINTENANCE_URL);
    // The base a preload list's path is appended to (plain concatenation).
    std::string preloadListBaseUrl = "http://127.0.0.1:8080/bundles/";
    // Seconds without a byte after which any transfer of the framework (and
    // of the HTTP client it is given) fails as a network failure, whatever
    // deadline its caller set: no download waits forever. Only a positive
    // number is taken.
    double stallLimitSec = 30.0;
    // The lists a new runtime manifest names, in order, each downloaded below
    // assetBundleHostUrl. A manifest already stored keeps its own lists. The
    // text form is "identity:version" pairs joined by ",", as the manifest's
    // resource version description: "main_assets:1.0.0,sub_assets:1.0.0,scenes:1.0.0".
    // Identities and versions are names of one path segment (no "/", "\",
    // ":", ",", blanks or control characters, not "." or ".."), each identity
    // once; a value that breaks this is refused whole, with a warning.
    std::vector<BundleListVersion> initialAssetBundleLists = {
        {"main_assets", "1.0.0"}, {"sub_assets", "1.0.0"}, {"scenes", "1.0.0"}};

    // A PEM file of certificate authorities trusted over TLS besides the
    // system's (a deployment's own CA); empty: the system's only. Peers and
    // host names are verified either way.
    std::string tlsCaFile;
    // The public key the game server (the origin of serverUrl) must present
    // over TLS besides a verified certificate: "sha256//BASE64" (several
    // joined by ";") or a public key file. Empty: no pin.
    std::string tlsPinnedPublicKey;

    // What the HTTP client trusts by these settings.
    platform::TlsTrust TlsTrust() const;

    // Keys as in the file: SERVER_URL, AUTH_BOOT, ASSET_BUNDLE_HOST_URL, MAINTENANCE_URL,
    // ASSETBUNDLES_URL_DOWNLOAD_PRELOADLIST, STALL_LIMIT_SEC, INITIAL_ASSET_BUNDLE_LISTS,
    // TLS_CA_FILE, TLS_PINNED_PUBLIC_KEY.
    void Apply(const std::map<std::string, std::string>& values);
    // Applies the file when it exists; false when it exists and cannot be read.
    bool ApplyFile(const std::filesystem::path& file);
    void ApplyEnvironment();

    // Defaults, then the file named by VELDER_SETTINGS_FILE (when set), then
    // the environment.
    static DeploymentSettings Load();

    // The lists of an INITIAL_ASSET_BUNDLE_LISTS text; absent when it breaks the rules above.
    static std::optional<std::vector<BundleListVersion>> ParseBundleListVersions(const std::string& text);
};

}  // namespace VelderFramework
