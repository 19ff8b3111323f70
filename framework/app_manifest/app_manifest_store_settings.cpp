/*
 * Lays out compact JSON by three plain text replacements run one after another, without parsing,
 * so a match inside a string value is changed as well.
 */
#include "framework/app_manifest/app_manifest_store_settings.h"

namespace VelderFramework::AppManifest {

namespace {

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    std::string result;
    std::size_t start = 0;
    // The search resumes behind each match in the source text, so inserted text is not searched
    // again within the same call.
    for (std::size_t found; (found = text.find(from, start)) != std::string::npos; start = found + from.size()) {
        result.append(text, start, found - start);
        result += to;
    }
    result.append(text, start);
    return result;
}

}  // namespace

std::string AppManifestStoreSettings::Prettify(std::string_view jsonVal) {
    std::string text = ReplaceAll(std::string(jsonVal), "\",", "\",\n\t");
    text = ReplaceAll(std::move(text), "{\"", "{\t\n\t\"");
    return ReplaceAll(std::move(text), "\"}", "\"\n}");
}

}  // namespace VelderFramework::AppManifest
