/*
 * Creates signed tokens from a small record, reads them back, and checks what happens when key,
 * signature, payload or shape differ. A token is header, payload and signature joined by dots,
 * with the signature computed over the first two parts and the key. Reading has two kinds of
 * failure: a token that does not match yields a default body, while a matching one whose body
 * cannot be read throws FormatError. Split takes tokens apart, and SignedToken builds those that
 * Create does not produce.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/encrypt/format_error.h"
#include "framework/encrypt/sha_2.h"
#include "framework/representation/base64.h"
#include "framework/representation/json_record.h"
#include "framework/representation/jwt.h"

namespace {

using VelderFramework::FormatError;
using VelderFramework::Representation::Base64::Base64;
using VelderFramework::Representation::JWT::JWT;

// The default member values matter: PlayerBody{} is what a refused token yields, so the tests
// compare against it.
struct PlayerBody {
    std::string name;
    int level = 0;
    std::vector<std::string> tags;
    bool operator==(const PlayerBody&) const = default;
};
// The order of the fields here is the order of the keys in the JSON, so changing it changes the
// payload and the fixed token below.
VELDER_JSON_RECORD(PlayerBody, name, level, tags)

const std::string KEY = "server-key";
const std::string HEADER = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";  // {"alg":"HS256","typ":"JWT"}
const PlayerBody MIRLO{"mirlo", 3, {"a", "\xC3\xA9"}};

// Cuts at each dot and keeps empty parts, so n dots give n + 1 parts: "a.b." gives "a", "b" and
// "", and an empty string gives one empty part.
std::vector<std::string> Split(const std::string& token) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1) {
        parts.push_back(token.substr(start, dot - start));
    }
    parts.push_back(token.substr(start));
    return parts;
}

// Signs arbitrary parts the way a token is signed, to build tokens that
// Create would never make.
std::string SignedToken(const std::string& header, const std::string& payload, const std::string& key) {
    const std::string signedPart = header + "." + payload;
    return signedPart + "." + Base64::Unpadded(Base64::FromBytes(
                                  VelderFramework::Encrypt::SHA_2::SHA_2::Sha256Bytes(signedPart, key)));
}

// A fixed token catches a mistake that Create and Read might share and that a round trip would
// hide. The payload keeps its "=" while the signature has none.
TEST(JWTCreate, MatchesATokenSignedIndependently) {
    // Signature from a command-line HMAC-SHA-256 over the same two parts.
    EXPECT_EQ(JWT::Create(MIRLO, KEY),
              HEADER + ".eyJuYW1lIjoibWlybG8iLCJsZXZlbCI6MywidGFncyI6WyJhIiwiw6kiXX0=" +
                  ".aLakpMZA2/qRbSGu52zQvg3CdHgUKVu8WiU2PSZ7Y1Y");
}

TEST(JWTCreate, HeaderPartIsAlwaysTheSame36Characters) {
    for (const auto& [body, key] : {std::pair{PlayerBody{}, std::string()}, std::pair{MIRLO, KEY},
                                    std::pair{PlayerBody{std::string(500, 'x'), -1, {}}, std::string("k2")}}) {
        const auto parts = Split(JWT::Create(body, key));
        // An assertion, because the lines below index the parts and must not run on a shorter
        // list.
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(parts[0], HEADER);
        // The header JSON has 27 bytes, which is nine groups of three and so 36 characters without
        // padding.
        EXPECT_EQ(parts[0].size(), 36u);
        EXPECT_EQ(parts[2].find('='), std::string::npos) << "the signature carries no padding";
        // SHA-256 gives 32 bytes, which is 44 Base64 characters including one "="; without it 43
        // remain.
        EXPECT_EQ(parts[2].size(), 43u);
    }
}

TEST(JWTCreate, PayloadIsCompactJsonInDeclarationOrder) {
    const auto parts = Split(JWT::Create(MIRLO, KEY));
    EXPECT_EQ(Base64::ConvertToStr(parts[1]), "{\"name\":\"mirlo\",\"level\":3,\"tags\":[\"a\",\"\xC3\xA9\"]}");
}

TEST(JWTRead, SameKeyReturnsAnEqualBody) {
    // The tag "." shows that dots in the data do not disturb the split, since Base64 text contains
    // none.
    for (const PlayerBody& body : {MIRLO, PlayerBody{}, PlayerBody{"\xE6\x97\xA5\xE6\x9C\xAC", 1 << 30, {"", "."}}}) {
        // The key of 200 characters is longer than the 64-byte block of SHA-256, a case HMAC
        // treats separately by hashing the key first.
        for (const std::string& key : {KEY, std::string(), std::string(200, 'k')}) {
            EXPECT_EQ(JWT::Read<PlayerBody>(JWT::Create(body, key), key), body);
        }
    }
}

TEST(JWTRead, AnotherKeyReturnsADefaultBody) {
    const std::string token = JWT::Create(MIRLO, KEY);
    EXPECT_EQ(JWT::Read<PlayerBody>(token, "server-keY"), PlayerBody{});
    EXPECT_EQ(JWT::Read<PlayerBody>(token, ""), PlayerBody{});
}

// The signature has to match as text, not just as decoded bytes. Its last character carries four
// useful bits: the real "Y" is 24 (011000) and "a" is 26 (011010), so both stand for the same 32
// bytes, yet the token with "a" is refused.
TEST(JWTRead, AnyChangedSignatureCharacterReturnsADefaultBody) {
    const std::string token = JWT::Create(MIRLO, KEY);
    const std::size_t signatureStart = token.rfind('.') + 1;
    for (std::size_t i = signatureStart; i < token.size(); ++i) {
        for (const char replacement : {'A', 'a', '+', '/'}) {
            std::string forged = token;
            // Same letter in the other case still counts as changed.
            forged[i] = forged[i] == replacement ? static_cast<char>(replacement ^ 0x20) : replacement;
            if (forged[i] == token[i]) continue;
            EXPECT_EQ(JWT::Read<PlayerBody>(forged, KEY), PlayerBody{}) << "position " << i;
        }
    }
    EXPECT_EQ(JWT::Read<PlayerBody>(token + "=", KEY), PlayerBody{}) << "padding on the signature";
}

TEST(JWTRead, AChangedPayloadReturnsADefaultBody) {
    const auto parts = Split(JWT::Create(MIRLO, KEY));
    const std::string otherPayload = Base64::FromString("{\"name\":\"admin\",\"level\":99,\"tags\":[]}");
    // The new payload is well-formed Base64 and JSON, so the old signature is the one thing that
    // makes Read refuse it.
    EXPECT_EQ(JWT::Read<PlayerBody>(parts[0] + "." + otherPayload + "." + parts[2], KEY), PlayerBody{});
}

TEST(JWTRead, OtherThanThreePartsReturnsADefaultBody) {
    const std::string token = JWT::Create(MIRLO, KEY);
    const auto parts = Split(token);
    // These split into one, two, two, four, four and four parts. The longer ones contain the whole
    // valid token, so ignoring a surplus part would wrongly accept some of them.
    for (const std::string& data : {std::string(), std::string("."), parts[0] + "." + parts[1],
                                    token + ".", token + "." + parts[2], "." + token}) {
        EXPECT_EQ(JWT::Read<PlayerBody>(data, KEY), PlayerBody{}) << data;
    }
}

TEST(JWTRead, HeaderPartIsNotChecked) {
    // The signature is computed over "anything" as the header and therefore matches; the header's
    // content plays no part in reading.
    const std::string token = SignedToken("anything", Split(JWT::Create(MIRLO, KEY))[1], KEY);
    EXPECT_EQ(JWT::Read<PlayerBody>(token, KEY), MIRLO);
}

TEST(JWTRead, MatchingTokenWithUnreadableBodyIsAFormatError) {
    EXPECT_THROW(JWT::Read<PlayerBody>(SignedToken(HEADER, "!@#", KEY), KEY), FormatError) << "not Base64";
    EXPECT_THROW(JWT::Read<PlayerBody>(SignedToken(HEADER, Base64::FromString("{\"name\":"), KEY), KEY), FormatError)
        << "not JSON";
    EXPECT_THROW(JWT::Read<PlayerBody>(SignedToken(HEADER, Base64::FromString("{\"level\":\"high\"}"), KEY), KEY),
                 FormatError)
        << "JSON of another shape";
    // A number an int cannot hold is refused, never converted (that would be undefined behaviour).
    for (const char* number : {"2147483e48", "-1e300", "2147483648", "3.5", "1e10"}) {
        const std::string body = std::string("{\"level\":") + number + "}";
        EXPECT_THROW(JWT::Read<PlayerBody>(SignedToken(HEADER, Base64::FromString(body), KEY), KEY), FormatError)
            << number;
    }
    // An exponent is fine when the value is whole and fits: 4e1 is 40. The name and tags are
    // absent here, and that does not throw.
    EXPECT_EQ(JWT::Read<PlayerBody>(SignedToken(HEADER, Base64::FromString("{\"level\":4e1}"), KEY), KEY).level, 40);
    // The same bodies behind a wrong signature are simply refused.
    EXPECT_EQ(JWT::Read<PlayerBody>(SignedToken(HEADER, "!@#", "other"), KEY), PlayerBody{});
}

}  // namespace
