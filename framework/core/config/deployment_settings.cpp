/*
 * Turns deployment settings from text into the fields the rest of the framework reads. A settings
 * file and the process environment are each gathered into a key/value map, and both maps go
 * through Apply, so the same checks hold for either source. Apply changes just the fields whose
 * keys are present, which is what lets sources be layered: whichever is applied later wins. A
 * malformed number or list is refused with a warning and leaves the earlier value in place.
 * TlsTrust then derives the HTTP client's trust from the finished fields, so it belongs after
 * loading.
 */
#include "framework/core/config/deployment_settings.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <fstream>

#include "platform/log/log.h"

namespace VelderFramework {

namespace {

std::string trim(const std::string& s) {
    // The carriage return is in the set because a line read from a file with Windows line endings
    // still ends in one. Text made only of these characters gives an empty string.
    auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    auto end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

// A finite number above zero, and nothing after it; at most a day, so that
// it always fits the client's milliseconds.
std::optional<double> PositiveSeconds(const std::string& text) {
    const std::string value = trim(text);
    double seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The end check refuses trailing text, so "30s" fails though 30 was parsed. Writing !(seconds
    // > 0) instead of seconds <= 0 also refuses NaN, which compares false with everything;
    // infinity fails the upper bound.
    if (ec != std::errc() || end != value.data() + value.size() || !(seconds > 0) || seconds > 86400) return std::nullopt;
    return seconds;
}

// One path segment of a list URL or a stored file's name.
bool IsSegmentName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test;
        // the cast lets UTF-8 names through.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '/' || c == '\\' || c == ':' || c == ',') return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<DeploymentSettings::BundleListVersion>> DeploymentSettings::ParseBundleListVersions(
    const std::string& text) {
    std::vector<BundleListVersion> lists;
    std::size_t start = 0;
    // For "a:1, b:2" the first comma is at 3, so the first pair is "a:1" and start becomes 4; the
    // rest, " b:2", is trimmed and ends the loop. Empty text or a trailing comma leaves a pair
    // without a colon, which refuses the whole value.
    while (true) {
        const auto comma = text.find(',', start);
        const std::string pair = trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        const auto colon = pair.find(':');
        if (colon == std::string::npos) return std::nullopt;
        // Splits at the first colon; in "a:1:2" the version would be "1:2", which IsSegmentName
        // then refuses.
        BundleListVersion list{trim(pair.substr(0, colon)), trim(pair.substr(colon + 1))};
        if (!IsSegmentName(list.identity) || !IsSegmentName(list.version)) return std::nullopt;
        for (const auto& earlier : lists)
            if (earlier.identity == list.identity) return std::nullopt;
        lists.push_back(std::move(list));
        if (comma == std::string::npos) return lists;
        start = comma + 1;
    }
}

void DeploymentSettings::Apply(const std::map<std::string, std::string>& values) {
    auto set = [&](const char* key, std::string& field) {
        // An absent key keeps the field, while a key present with an empty value clears it.
        if (auto found = values.find(key); found != values.end()) field = found->second;
    };
    set("SERVER_URL", serverUrl);
    set("AUTH_BOOT", authBoot);
    set("ASSET_BUNDLE_HOST_URL", assetBundleHostUrl);
    set("MAINTENANCE_URL", maintenanceUrl);
    set("ASSETBUNDLES_URL_DOWNLOAD_PRELOADLIST", preloadListBaseUrl);
    set("TLS_PINNED_PUBLIC_KEY", tlsPinnedPublicKey);
    if (auto found = values.find("TLS_CA_FILE"); found != values.end()) {
        tlsCaFile = found->second;
        // Kept all the same: TLS peers then fail to verify, which says more than trusting less quietly.
        std::error_code ec;
        // The error_code overload reports a failed lookup as false instead of throwing, so a bad
        // path ends in the warning.
        if (!tlsCaFile.empty() && !std::filesystem::is_regular_file(tlsCaFile, ec)) {
            platform::Log::Warning("TLS_CA_FILE setting names no file: " + tlsCaFile);
        }
    }
    if (auto found = values.find("STALL_LIMIT_SEC"); found != values.end()) {
        // A refused value leaves the limit from the defaults or an earlier source, and the warning
        // prints that one.
        if (const auto seconds = PositiveSeconds(found->second)) stallLimitSec = *seconds;
        else platform::Log::Warning("STALL_LIMIT_SEC setting should be a positive number of seconds; it stays " +
                                    std::to_string(stallLimitSec));
    }
    if (auto found = values.find("INITIAL_ASSET_BUNDLE_LISTS"); found != values.end()) {
        if (auto lists = ParseBundleListVersions(found->second)) initialAssetBundleLists = std::move(*lists);
        else platform::Log::Warning("INITIAL_ASSET_BUNDLE_LISTS setting should be identity:version pairs joined "
                                    "by \",\", each identity once; the lists stay as they were");
    }
    // Endpoint paths are appended to the base URL, so it must end in "/".
    if (!serverUrl.empty() && serverUrl.back() != '/') {
        platform::Log::Warning("SERVER_URL setting should end in \"/\"; one is added");
        serverUrl += '/';
    }
    if (authBoot.size() != 3) platform::Log::Warning("AUTH_BOOT setting should be 3 bytes long");
}

bool DeploymentSettings::ApplyFile(const std::filesystem::path& file) {
    std::error_code ec;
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
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Splitting at the first "=" keeps later ones in the value, such as the padding of a
        // base64 key. When a key is repeated, its last line wins.
        values[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    Apply(values);
    return true;
}

void DeploymentSettings::ApplyEnvironment() {
    std::map<std::string, std::string> values;
    auto read = [&](const char* env, const char* key) {
        // A variable set to nothing counts as unset, so the environment can replace a value from
        // the file but cannot blank it.
        if (const char* v = std::getenv(env); v && *v) values[key] = v;
    };
    read("VELDER_SERVER_URL", "SERVER_URL");
    read("VELDER_AUTH_BOOT", "AUTH_BOOT");
    read("VELDER_ASSET_BUNDLE_HOST_URL", "ASSET_BUNDLE_HOST_URL");
    read("VELDER_MAINTENANCE_URL", "MAINTENANCE_URL");
    read("VELDER_ASSETBUNDLES_URL_DOWNLOAD_PRELOADLIST", "ASSETBUNDLES_URL_DOWNLOAD_PRELOADLIST");
    read("VELDER_STALL_LIMIT_SEC", "STALL_LIMIT_SEC");
    read("VELDER_INITIAL_ASSET_BUNDLE_LISTS", "INITIAL_ASSET_BUNDLE_LISTS");
    read("VELDER_TLS_CA_FILE", "TLS_CA_FILE");
    read("VELDER_TLS_PINNED_PUBLIC_KEY", "TLS_PINNED_PUBLIC_KEY");
    if (!values.empty()) Apply(values);
}

platform::TlsTrust DeploymentSettings::TlsTrust() const {
    platform::TlsTrust trust;
    trust.caFile = tlsCaFile;
    trust.pinnedPublicKey = tlsPinnedPublicKey;
    // The pin is the game server's: scheme, host and port of SERVER_URL.
    if (const auto scheme = serverUrl.find("://"); scheme != std::string::npos) {
        // The search starts past "://" so that its slashes do not end the origin. With no later
        // delimiter, substr takes the whole URL. A server URL without a scheme leaves pinnedOrigin
        // untouched.
        trust.pinnedOrigin = serverUrl.substr(0, serverUrl.find_first_of("/?#", scheme + 3));
    }
    return trust;
}

DeploymentSettings DeploymentSettings::Load() {
    DeploymentSettings settings;
    if (const char* file = std::getenv("VELDER_SETTINGS_FILE"); file && *file) settings.ApplyFile(file);
    settings.ApplyEnvironment();
    return settings;
}

}  // namespace VelderFramework
