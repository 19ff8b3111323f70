/*
 * Holds the checks, reads and writes of members that the records' JSON conversions share. Failures
 * are thrown as JSON library exceptions, which ParseRecord turns into an error text.
 */
#include "framework/app_manifest/detail/manifest_json.h"

namespace VelderFramework::AppManifest::detail {

void RequireObject(const Json& json, std::string_view recordName) {
    // Without this check an array or a number could pass as a record of defaults, because find on
    // a value that is not an object reports no member.
    if (!json.is_object()) {
        throw Json::type_error::create(302, std::string(recordName) + " must be an object, but is " + json.type_name(),
                                       &json);
    }
}

void ReadMember(const Json& json, const char* name, std::string& field) {
    const auto member = json.find(name);
    if (member != json.end() && !member->is_null()) field = member->get<std::string>();
}

void ReadMember(const Json& json, const char* name, std::optional<std::string>& field) {
    const auto member = json.find(name);
    if (member == json.end()) return;
    if (member->is_null()) {
        field.reset();
    } else {
        field = member->get<std::string>();
    }
}

// A missing member throws from at; a null or other non-string one throws from get.
std::string RequireMember(const Json& json, const char* name) { return json.at(name).get<std::string>(); }

void WriteMember(Json& json, const char* name, const std::optional<std::string>& field) {
    if (field) json[name] = *field;
}

}  // namespace VelderFramework::AppManifest::detail
