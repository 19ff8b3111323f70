#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/asset_bundles/list/asset_bundle_list.h"
#include "framework/framework_export.h"

namespace VelderFramework {

// The bundles a preload run fills the storage cache with, named directly or
// fetched as a JSON file: {"name":..,"bundleNames":[..]}.
struct VELDER_FRAMEWORK_EXPORT PreloadList {
    std::string name;
    std::vector<std::string> bundleNames;

    PreloadList() = default;
    PreloadList(std::string name_, std::vector<std::string> bundleNames_)
        : name(std::move(name_)), bundleNames(std::move(bundleNames_)) {}
    // Every bundle of `list`, in its order.
    PreloadList(std::string name_, const AssetBundleList& list);

    bool operator==(const PreloadList&) const = default;
};

VELDER_FRAMEWORK_EXPORT std::string ToJson(const PreloadList& list);

struct VELDER_FRAMEWORK_EXPORT PreloadListReadFailure {
    std::string reason;
};

// Reads the JSON form, members by name. A text that is not a JSON object,
// lacks "bundleNames", or has a member of the wrong type is a failure saying
// which; a missing "name" is empty.
VELDER_FRAMEWORK_EXPORT std::variant<PreloadList, PreloadListReadFailure> ReadPreloadList(std::string_view text);

}  // namespace VelderFramework
