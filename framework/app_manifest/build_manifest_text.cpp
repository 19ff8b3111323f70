/*
 * Chooses between readable and compact JSON for a build record by parsing the readable form back
 * and comparing the result with the record.
 */
#include "framework/app_manifest/build_manifest_text.h"

#include "framework/app_manifest/app_manifest_store_settings.h"
#include "framework/app_manifest/detail/manifest_json.h"

namespace VelderFramework::AppManifest {

namespace {

bool ReadsBackAs(const std::string& text, const BuildManifestObject& record) {
    const auto parsed = detail::ParseRecord<BuildManifestObject>(text);
    return parsed.record && *parsed.record == record;
}

}  // namespace

std::string BuildManifestText(const BuildManifestObject& record) {
    // dump throws when a value is not valid UTF-8, and that exception goes on to the caller.
    const std::string compact = detail::Json(record).dump();
    std::string pretty = AppManifestStoreSettings::Prettify(compact);
    return (ReadsBackAs(pretty, record) ? std::move(pretty) : compact) + "\n";
}

}  // namespace VelderFramework::AppManifest
