/*
 * Builds a preload list from an asset bundle list and converts such lists to and from JSON text.
 * Reading checks step by step and returns either the list or the first failure it meets.
 */
#include "framework/asset_bundles/preloader/preload_list.h"

#include <nlohmann/json.hpp>

namespace VelderFramework {

PreloadList::PreloadList(std::string name_, const AssetBundleList& list) : name(std::move(name_)) {
    for (const auto& entry : list.assetBundles) bundleNames.push_back(entry.bundleName);
}

std::string ToJson(const PreloadList& list) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["name"] = list.name;
    json["bundleNames"] = list.bundleNames;
    // By default dump() throws on a string that is not valid UTF-8; with replace the bad bytes
    // become U+FFFD, so such a name does not read back equal.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::variant<PreloadList, PreloadListReadFailure> ReadPreloadList(std::string_view text) {
    // With exceptions off, a syntax error yields a discarded value, which has to be tested first.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return PreloadListReadFailure{"not a preload list: the text is not JSON"};
    if (!json.is_object()) return PreloadListReadFailure{"not a preload list: the text is not a JSON object"};
    PreloadList list;
    // A null name counts as missing.
    if (const auto name = json.find("name"); name != json.end() && !name->is_null()) {
        if (!name->is_string()) return PreloadListReadFailure{"not a preload list: member \"name\" is not a string"};
        list.name = name->get<std::string>();
    }
    const auto names = json.find("bundleNames");
    if (names == json.end() || !names->is_array())
        return PreloadListReadFailure{"not a preload list: member \"bundleNames\" is not an array"};
    for (const auto& item : *names) {
        if (!item.is_string())
            return PreloadListReadFailure{"not a preload list: member \"bundleNames\" holds a non-string"};
        list.bundleNames.push_back(item.get<std::string>());
    }
    return list;
}

}  // namespace VelderFramework
