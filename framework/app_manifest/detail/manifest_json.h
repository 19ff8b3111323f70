#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace VelderFramework::AppManifest::detail {

using Json = nlohmann::ordered_json;

// A record read from text, or why the text is not one.
template <class T>
struct Parsed {
    std::optional<T> record;
    std::string error;
};

template <class T>
Parsed<T> ParseRecord(std::string_view text) {
    try {
        return {Json::parse(text).template get<T>(), {}};
    } catch (const Json::exception& e) {
        return {std::nullopt, e.what()};
    }
}

// Compact JSON of the record; absent when it cannot be written (a text
// field that is not valid UTF-8).
template <class T>
std::optional<std::string> SerializeRecord(const T& record, std::string* error = nullptr) {
    try {
        return Json(record).dump();
    } catch (const Json::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

// Member access shared by the records' JSON forms. Reads throw
// Json::type_error for a member of another type.
void RequireObject(const Json& json, std::string_view recordName);
// Sets `field` when the member is a string; leaves it as it is when the
// member is missing or null.
void ReadMember(const Json& json, const char* name, std::string& field);
// Sets `field` when the member is a string, clears it when the member is null,
// leaves it when the member is missing.
void ReadMember(const Json& json, const char* name, std::optional<std::string>& field);
// A string member that must be there.
std::string RequireMember(const Json& json, const char* name);
// Writes the member unless the field is absent.
void WriteMember(Json& json, const char* name, const std::optional<std::string>& field);

}  // namespace VelderFramework::AppManifest::detail
