/*
 * Turns a published bundle list into JSON text and back, and names the folder and file it belongs
 * in. Writing goes straight to the framework's ToJson. Reading takes one member at a time through
 * a helper that throws when a member is absent or mistyped, and ReadListJson turns that throw into
 * its error text, so a caller gets either a complete list or one message.
 */
#include "apps/bundle_tool/published_list.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "apps/bundle_tool/publish_names.h"
#include "framework/asset_bundles/preloader/preload_list.h"

namespace bundle_tool {

namespace {

using Json = nlohmann::ordered_json;

// Both failures leave as std::runtime_error, the type ReadListJson catches. The JSON library's own
// exceptions do not derive from it, so a failed conversion has to be rethrown here or it would
// escape the reader.
template <class T>
T Member(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) throw std::runtime_error(std::string("member \"") + name + "\" is missing");
    try {
        return it->get<T>();
    } catch (const Json::exception&) {
        throw std::runtime_error(std::string("member \"") + name + "\" has the wrong type");
    }
}

}  // namespace

std::string ListJson(const PublishedList& list) { return VelderFramework::ToJson(list); }

std::variant<PublishedList, std::string> ReadListJson(std::string_view text) {
    // With exceptions turned off, bad text comes back as a discarded value, which must be tested
    // before anything is looked up in it.
    const Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) return std::string("the list is not JSON");
    if (!json.is_object()) return std::string("the list is not a JSON object");
    try {
        PublishedList list;
        list.identity = Member<std::string>(json, "identity");
        list.target = Member<std::string>(json, "target");
        list.version = Member<std::string>(json, "version");
        const auto bundles = Member<Json>(json, "assetBundles");
        if (!bundles.is_array()) return std::string("member \"assetBundles\" is not an array");
        for (const Json& entry : bundles) {
            if (!entry.is_object()) return std::string("member \"assetBundles\" holds a non-object");
            PublishedBundle bundle;
            bundle.bundleName = Member<std::string>(entry, "bundleName");
            bundle.assetNames = Member<std::vector<std::string>>(entry, "assetNames");
            bundle.dependsBundleNames = Member<std::vector<std::string>>(entry, "dependsBundleNames");
            // Taken as raw JSON first, because a direct conversion would quietly change bad
            // numbers: -1 would become 4294967295, and 4294967296 would become 0.
            const auto crc = Member<Json>(entry, "crc");
            if (!crc.is_number_unsigned() || crc.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
                return "bundle " + bundle.bundleName + ": \"crc\" is not an unsigned 32-bit integer";
            bundle.crc = crc.get<std::uint32_t>();
            bundle.hash = Member<std::string>(entry, "hash");
            const auto size = Member<Json>(entry, "size");
            // Non-negative numbers parse as unsigned, so 9223372036854775808 counts as an integer
            // and needs the upper bound to keep it from turning negative.
            if (!size.is_number_integer() || (size.is_number_unsigned() && size.get<std::uint64_t>() >
                                                  static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
                return "bundle " + bundle.bundleName + ": \"size\" is not a signed 64-bit integer";
            bundle.size = size.get<std::int64_t>();
            list.assetBundles.push_back(std::move(bundle));
        }
        return list;
    } catch (const std::runtime_error& e) {
        return std::string(e.what());
    }
}

std::string PreloadListJson(std::string_view name, const std::vector<std::string>& bundleNames) {
    return VelderFramework::ToJson(VelderFramework::PreloadList(std::string(name), bundleNames));
}

// Identity "game" and version "12" give root/game/Android/12.
std::filesystem::path VersionFolder(const std::filesystem::path& root, std::string_view identity,
                                    std::string_view version) {
    return root / std::string(identity) / std::string(kPlatformSegment) / std::string(version);
}

std::string ListFileName(std::string_view identity) { return std::string(identity) + ".json"; }

}  // namespace bundle_tool
