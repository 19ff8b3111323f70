#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/app_manifest/app_manifest_store_settings.h"
#include "framework/app_manifest/detail/manifest_json.h"
#include "framework/app_manifest/manifest_record.h"
#include "framework/app_manifest/param_dict.h"
#include "platform/log/log.h"
#include "platform/resources/asset.h"
#include "platform/resources/resource_loader.h"

namespace VelderFramework::AppManifest {

// The build manifest as shipped with the app: the record read from the text
// resource "BuildManifest", and its fields by name plus the running engine's
// version under "engineVersion". Read-only after construction.
//
// A missing or empty resource, or one that is not a JSON object of the
// record's shape (a warning is logged), gives the default record and a
// dictionary holding only "engineVersion".
template <ManifestRecord BuildManifestType>
class BuildManifest {
public:
    BuildManifest(const std::optional<std::string>& resourceText, std::string_view engineVersion) {
        if (resourceText && !resourceText->empty()) {
            auto parsed = detail::ParseRecord<BuildManifestType>(*resourceText);
            if (parsed.record) {
                obj = std::move(*parsed.record);
                buildParamDict = obj.FieldDict();
            } else {
                platform::Log::Warning("build manifest is not valid, using the default:" + parsed.error);
            }
        }
        buildParamDict["engineVersion"] = std::string(engineVersion);
    }

    // Reads the packaged text resource "BuildManifest".
    static BuildManifest FromResources(platform::ResourceLoader& resources, std::string_view engineVersion) {
        std::optional<std::string> text;
        const auto asset = resources.Load(std::string(AppManifestStoreSettings::BUILDMANIFEST_RESOURCE_NAME));
        if (const auto* textAsset = dynamic_cast<const platform::TextAsset*>(asset.get())) text = textAsset->Text();
        return BuildManifest(text, engineVersion);
    }

    const BuildManifestType& Obj() const { return obj; }
    const ParamDict& BuildParamDict() const { return buildParamDict; }

private:
    ParamDict buildParamDict;
    BuildManifestType obj{};
};

}  // namespace VelderFramework::AppManifest
