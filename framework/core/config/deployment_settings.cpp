/*
 * Overlays deployment values on the defaults of a settings struct. The file reader and the
 * environment reader each build a key/value map and pass it to Apply, which overwrites just the
 * fields whose keys are present and then checks the result. Load applies the file before the
 * environment, so precedence is settled key by key.
 */
#include "framework/core/config/deployment_settings.h"

#include <cstdlib>
#include <fstream>

#include "platform/log/log.h"

namespace VelderFramework {

namespace {

// Strips "\r" too, so files with CRLF line ends parse alike. Text of blanks alone gives an empty
// string, caught early because npos is no valid start for substr.
std::string trim(const std::string& s) {
    auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    auto end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

}  // namespace

void DeploymentSettings::Apply(const std::map<std::string, std::string>& values) {
    auto set = [&](const char* key, std::string& field) {
        // A key that is present with an empty value still overwrites: the file line "SERVER_URL="
        // clears the default.
        if (auto found = values.find(key); found != values.end()) field = found->second;
    };
    set("SERVER_URL", serverUrl);
    set("AUTH_BOOT", authBoot);
    set("ASSET_BUNDLE_HOST_URL", assetBundleHostUrl);
    set("MAINTENANCE_URL", maintenanceUrl);
    set("ASSETBUNDLES_URL_DOWNLOAD_PRELOADLIST", preloadListBaseUrl);
    // Endpoint paths are appended to the base URL, so it must end in "/".
    if (!serverUrl.empty() && serverUrl.back() != '/') {
        platform::Log::Warning("SERVER_URL setting should end in \"/\"; one is added");
        serverUrl += '/';
    }
    // Only warns; the value is kept at whatever length it has.
    if (authBoot.size() != 3) platform::Log::Warning("AUTH_BOOT setting should be 3 bytes long");
}

bool DeploymentSettings::ApplyFile(const std::filesystem::path& file) {
    std::error_code ec;
    // A missing file counts as success, so the settings file is optional.
    if (!std::filesystem::exists(file, ec)) return true;
    std::ifstream in(file);
    if (!in) {
        platform::Log::Warning("settings file unreadable: " + file.string());
        return false;
    }
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        // Splits at the first "=", so later ones stay in the value: "AUTH_BOOT = a=b" gives "a=b".
        // Lines without one are skipped silently.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // When a key is repeated, its last line wins.
        values[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    Apply(values);
    return true;
}

void DeploymentSettings::ApplyEnvironment() {
    std::map<std::string, std::string> values;
    auto read = [&](const char* env, const char* key) {
        // A variable set to the empty string counts as unset, so unlike a file line it cannot
        // clear a field.
        if (const char* v = std::getenv(env); v && *v) values[key] = v;
    };
    read("VELDER_SERVER_URL", "SERVER_URL");
    read("VELDER_AUTH_BOOT", "AUTH_BOOT");
    read("VELDER_ASSET_BUNDLE_HOST_URL", "ASSET_BUNDLE_HOST_URL");
    read("VELDER_MAINTENANCE_URL", "MAINTENANCE_URL");
    read("VELDER_ASSETBUNDLES_URL_DOWNLOAD_PRELOADLIST", "ASSETBUNDLES_URL_DOWNLOAD_PRELOADLIST");
    // With no variables set, Apply is skipped, which avoids logging its length warning a second
    // time.
    if (!values.empty()) Apply(values);
}

DeploymentSettings DeploymentSettings::Load() {
    DeploymentSettings settings;
    // The result is not needed: an unreadable file has already been logged, and loading goes on
    // with the defaults and the environment.
    if (const char* file = std::getenv("VELDER_SETTINGS_FILE"); file && *file) settings.ApplyFile(file);
    settings.ApplyEnvironment();
    return settings;
}

}  // namespace VelderFramework
