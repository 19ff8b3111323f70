/*
 * Takes the key bytes out of a PEM text by matching its fixed shape instead of parsing it: the
 * markers are cut off, the Base64 between them decoded, and the result compared with the one
 * prefix such a key can have. Whatever differs gives an absent result.
 */
#include "server/payment/ed25519_public_pem.h"

#include <algorithm>
#include <string>

#include "server/detail/base64.h"

namespace game_server {

namespace {

constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
// The DER of an Ed25519 SubjectPublicKeyInfo up to its key bytes: a
// sequence of 42 bytes, the algorithm 1.3.101.112, a bit string of 33.
constexpr std::array<std::uint8_t, 12> kPrefix{0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<std::array<std::uint8_t, 32>> Ed25519PublicKeyOfPem(std::string_view pem) {
    while (!pem.empty() && IsSpace(pem.front())) pem.remove_prefix(1);
    while (!pem.empty() && IsSpace(pem.back())) pem.remove_suffix(1);
    // The size check catches markers that share their dashes: such a text has 45 characters and
    // passes both other tests, but the markers need 50, and the subtraction below would wrap.
    if (!pem.starts_with(kBegin) || !pem.ends_with(kEnd) || pem.size() < kBegin.size() + kEnd.size()) {
        return std::nullopt;
    }
    const auto body = pem.substr(kBegin.size(), pem.size() - kBegin.size() - kEnd.size());
    std::string base64;
    for (const char c : body) {
        // Only line breaks are dropped, as PEM splits its Base64 into lines.
        if (c == '\r' || c == '\n') continue;
        base64 += c;  // anything else not Base64 fails the decoding
    }
    const auto der = detail::DecodeBase64(base64);
    // Exactly 44 bytes, 12 of prefix and 32 of key. The size is tested first so that the
    // comparison cannot read past a shorter result.
    if (!der || der->size() != kPrefix.size() + 32 ||
        !std::equal(kPrefix.begin(), kPrefix.end(), der->begin(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 32> key{};
    std::transform(der->begin() + kPrefix.size(), der->end(), key.begin(),
                   [](char b) { return static_cast<std::uint8_t>(b); });
    return key;
}

}  // namespace game_server
