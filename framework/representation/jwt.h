#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "framework/encrypt/format_error.h"
#include "framework/framework_export.h"
#include "framework/representation/base64.h"
#include "framework/representation/json_record.h"
#include "framework/representation/jwt_header_struct.h"

namespace VelderFramework::Representation::JWT {

// A body is any default-constructible record with ordered JSON conversions
// (VELDER_JSON_RECORD declares them), serialised compactly with its fields in
// declaration order.
template <class Body>
concept JWTBody = std::default_initializable<Body> && requires(const Body& body, const nlohmann::ordered_json& json) {
    nlohmann::ordered_json(body);
    json.get<Body>();
};

// A signed token of three dot-separated parts: Base64 of the header JSON,
// Base64 of the body JSON (both padded), and the unpadded Base64 of the
// HMAC-SHA-256 of "header.payload" under the key text. Standard alphabet
// throughout, so it is not the base64url form of the JSON Web Token standard.
// Stateless; safe from any thread.
class VELDER_FRAMEWORK_EXPORT JWT {
public:
    template <JWTBody Body>
    static std::string Create(const Body& body, std::string_view request) {
        std::string token = HeaderPart();
        token += '.';
        token += Base64::Base64::FromString(ToJson(nlohmann::ordered_json(body)));
        const std::string signature = Signature(token, request);
        token += '.';
        token += signature;
        return token;
    }

    // The body of a token whose signature matches the key text, else a new
    // default body; the header part is not looked at. A matching token whose
    // body is not Base64, or not JSON of the body's type, raises FormatError.
    template <JWTBody Body>
    static Body Read(std::string_view data, std::string_view request) {
        const auto payload = VerifiedPayload(data, request);
        if (!payload) return Body{};
        const std::string json = Base64::Base64::ConvertToStr(*payload);
        try {
            return nlohmann::ordered_json::parse(json).get<Body>();
        } catch (const nlohmann::json::exception& e) {
            throw FormatError(std::string("token body does not read as its type: ") + e.what());
        }
    }

private:
    static std::string HeaderPart();
    static std::string ToJson(const nlohmann::ordered_json& json);
    static std::string Signature(std::string_view headerAndPayload, std::string_view request);
    // The payload part when `data` has exactly three parts and its signature
    // matches; nothing otherwise.
    static std::optional<std::string_view> VerifiedPayload(std::string_view data, std::string_view request);

    static const JWTHeaderStruct headerStruct;
};

}  // namespace VelderFramework::Representation::JWT
