/*
 * Converts an asset-bundle list to and from its JSON text and tests whether an identity can serve
 * as a file name. Reading parses the whole text without exceptions, then copies the members
 * through a Reader that remembers the first thing wrong; the collected list is handed out only if
 * nothing was. Writing emits the members in a fixed order, so equal lists give equal text. No
 * state is kept between calls.
 */
#include "framework/asset_bundles/list/asset_bundle_list.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace VelderFramework {

namespace {

using Json = nlohmann::ordered_json;

// Reading goes on after a failure, so the out parameters may be partly filled; failure has to be
// checked before they are used. A member that is null is treated like a missing one.
struct Reader {
    std::string failure;

    bool fail(std::string reason) {
        // The first reason is kept, since later ones may only follow from it.
        if (failure.empty()) failure = std::move(reason);
        return false;
    }

    void text(const Json& object, const char* name, std::string& out) {
        const auto member = object.find(name);
        if (member == object.end() || member->is_null()) return;
        if (!member->is_string()) return void(fail(std::string("member \"") + name + "\" is not a string"));
        out = member->get<std::string>();
    }

    void texts(const Json& object, const char* name, std::vector<std::string>& out) {
        const auto member = object.find(name);
        if (member == object.end() || member->is_null()) return;
        if (!member->is_array()) return void(fail(std::string("member \"") + name + "\" is not an array"));
        for (const Json& item : *member) {
            if (!item.is_string()) return void(fail(std::string("member \"") + name + "\" holds a non-string"));
            out.push_back(item.get<std::string>());
        }
    }

    void crc(const Json& object, std::uint32_t& out) {
        const auto member = object.find("crc");
        if (member == object.end() || member->is_null()) return;
        // is_number_integer is true for signed and unsigned values alike, and the parser stores
        // non-negative integers as unsigned. So 4294967295 passes, 4294967296 and -1 fail, and 1.0
        // fails because it is a float.
        if (!member->is_number_integer() ||
            (member->is_number_unsigned() ? member->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()
                                          : member->get<std::int64_t>() < 0))
            return void(fail("member \"crc\" is not an unsigned 32-bit integer"));
        out = static_cast<std::uint32_t>(member->get<std::uint64_t>());
    }

    void size(const Json& object, std::int64_t& out) {
        const auto member = object.find("size");
        if (member == object.end() || member->is_null()) return;
        // Only the unsigned form can exceed the range: 9223372036854775807 passes,
        // 9223372036854775808 fails.
        if (!member->is_number_integer() ||
            (member->is_number_unsigned() &&
             member->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
            return void(fail("member \"size\" is not a signed 64-bit integer"));
        out = member->get<std::int64_t>();
    }
};

}  // namespace

std::string ToJson(const AssetBundleList& list) {
    Json bundles = Json::array();
    for (const AssetBundleInfo& info : list.assetBundles) {
        Json entry = Json::object();
        entry["bundleName"] = info.bundleName;
        entry["assetNames"] = info.assetNames;
        entry["dependsBundleNames"] = info.dependsBundleNames;
        entry["crc"] = info.crc;
        entry["hash"] = info.hash;
        entry["size"] = info.size;
        bundles.push_back(std::move(entry));
    }
    Json json = Json::object();
    json["identity"] = list.identity;
    json["target"] = list.target;
    json["version"] = list.version;
    json["assetBundles"] = std::move(bundles);
    // Bytes that are not valid UTF-8 are written as the replacement character; the default handler
    // would throw instead.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::variant<AssetBundleList, ListReadFailure> ReadAssetBundleList(std::string_view text) {
    // The last argument turns parse exceptions off; a syntax error then shows as a discarded
    // value.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) return ListReadFailure{"not an AssetBundleList: the text is not JSON"};
    if (!json.is_object()) return ListReadFailure{"not an AssetBundleList: the text is not a JSON object"};
    Reader reader;
    AssetBundleList list;
    reader.text(json, "identity", list.identity);
    reader.text(json, "target", list.target);
    reader.text(json, "version", list.version);
    const auto bundles = json.find("assetBundles");
    if (bundles != json.end() && !bundles->is_null()) {
        if (!bundles->is_array()) reader.fail("member \"assetBundles\" is not an array");
        else
            for (const Json& item : *bundles) {
                if (!item.is_object()) {
                    reader.fail("member \"assetBundles\" holds a non-object");
                    break;
                }
                AssetBundleInfo info;
                reader.text(item, "bundleName", info.bundleName);
                reader.texts(item, "assetNames", info.assetNames);
                reader.texts(item, "dependsBundleNames", info.dependsBundleNames);
                reader.crc(item, info.crc);
                reader.text(item, "hash", info.hash);
                reader.size(item, info.size);
                // An entry with missing members is still added; AssetBundleInfo::IsEmpty sorts it
                // out at lookup.
                list.assetBundles.push_back(std::move(info));
            }
    }
    if (!reader.failure.empty()) return ListReadFailure{"not an AssetBundleList: " + reader.failure};
    return list;
}

bool IsPlainListIdentity(std::string_view identity) {
    if (identity.empty() || identity.size() > 255 || identity == "." || identity == "..") return false;
    if (identity.front() == '.') return false;  // hidden and temporary files are not listed back
    for (const char c : identity) {
        // Without the cast, a signed char would make UTF-8 bytes negative and so smaller than
        // 0x20. Byte 0xC3 has to count as 195 to pass.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

}  // namespace VelderFramework
