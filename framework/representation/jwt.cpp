#include "framework/representation/jwt.h"

#include <vector>

#include "framework/encrypt/sha_2.h"

namespace VelderFramework::Representation::JWT {

namespace {

// Compares in time that depends only on the lengths, so that a forger learns
// nothing from how long a wrong signature took to be refused.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
    }
    return difference == 0;
}

}  // namespace

const JWTHeaderStruct JWT::headerStruct{};

std::string JWT::HeaderPart() {
    return Base64::Base64::FromString(ToJson(nlohmann::ordered_json(headerStruct)));
}

std::string JWT::ToJson(const nlohmann::ordered_json& json) {
    // Text that is not well-formed UTF-8 is carried as U+FFFD, as everywhere else.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JWT::Signature(std::string_view headerAndPayload, std::string_view request) {
    return Base64::Base64::Unpadded(
        Base64::Base64::FromBytes(Encrypt::SHA_2::SHA_2::Sha256Bytes(headerAndPayload, request)));
}

std::optional<std::string_view> JWT::VerifiedPayload(std::string_view data, std::string_view request) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = data.find('.', start);
        parts.push_back(data.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
        if (parts.size() > 3) return std::nullopt;
    }
    if (parts.size() != 3) return std::nullopt;
    const std::size_t signedLength = parts[0].size() + 1 + parts[1].size();
    if (!SameText(Signature(data.substr(0, signedLength), request), parts[2])) return std::nullopt;
    return parts[1];
}

}  // namespace VelderFramework::Representation::JWT
