/*
 * Checks the keyed digests at two levels: Hmac over raw bytes, against published vectors, and the
 * SHA-2 and RIPEMD-160 text operations built on UTF-8 strings. Once the raw form is pinned by the
 * vectors, it serves as the reference for the text forms. Ill-formed UTF-8 must hash as if each
 * fault had first been replaced by U+FFFD, in the message and in the key. Long texts get their own
 * test, with faults and characters placed around the 4096-byte piece boundaries.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "framework/encrypt/detail/hex.h"
#include "framework/encrypt/detail/hmac.h"
#include "framework/encrypt/ripemd.h"
#include "framework/encrypt/sha_2.h"
#include "framework/encrypt/utf8_encoding.h"

namespace {

using VelderFramework::Encrypt::Bytes;
using VelderFramework::Encrypt::Utf8Encoding;
using VelderFramework::Encrypt::detail::Hmac;
using VelderFramework::Encrypt::detail::HmacOfText;
using VelderFramework::Encrypt::detail::HmacDigest;
using VelderFramework::Encrypt::detail::ToLowerHex;
using VelderFramework::Encrypt::RIPEMD::RIPEMD;
using VelderFramework::Encrypt::SHA_2::SHA_2;

// The value comes first here but second in the constructor. The parentheses matter, since braces
// would ask for a list of two elements.
Bytes Repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }
// Both ends are included: Counting(0x01, 0x19) gives 25 bytes. The int counter lets the loop end
// even when the last value is 0xff, where a byte counter would wrap to 0 and never stop.
Bytes Counting(std::uint8_t from, std::uint8_t to) {
    Bytes out;
    for (int b = from; b <= to; ++b) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// One published case; the name becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct Vector {
    const char* name;
    HmacDigest digest;
    Bytes key;
    Bytes data;
    std::string expectedHex;  // a prefix when the published value is truncated
};

// Test names carry the case; keep ctest output free of byte dumps.
void PrintTo(const Vector& c, std::ostream* os) { *os << c.name; }


// RFC 4231 (HMAC-SHA-256 and HMAC-SHA-512) and RFC 2286 (HMAC-RIPEMD-160).
std::vector<Vector> PublishedVectors() {
    // Used with keys longer than the digest's block, which HMAC hashes before use. The 131-byte
    // keys exceed the 64-byte block of SHA-256 and the 128-byte block of SHA-512; the 80-byte keys
    // are enough for RIPEMD-160, whose block is 64 bytes.
    const std::string largerKeyData = "Test Using Larger Than Block-Size Key - Hash Key First";
    // Longer than 128 bytes, so the message too spans more than one block for both SHA-2 digests.
    const std::string largerBoth =
        "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
        "hashed before being used by the HMAC algorithm.";
    return {
        {"sha256_1", HmacDigest::Sha256, Repeat(0x0b, 20), Text("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"sha256_2", HmacDigest::Sha256, Text("Jefe"), Text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"sha256_3", HmacDigest::Sha256, Repeat(0xaa, 20), Repeat(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"sha256_4", HmacDigest::Sha256, Counting(0x01, 0x19), Repeat(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"sha256_5", HmacDigest::Sha256, Repeat(0x0c, 20), Text("Test With Truncation"),
         "a3b6167473100ee06e0c796c2955552b"},
        {"sha256_6", HmacDigest::Sha256, Repeat(0xaa, 131), Text(largerKeyData),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"sha256_7", HmacDigest::Sha256, Repeat(0xaa, 131), Text(largerBoth),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {"sha512_1", HmacDigest::Sha512, Repeat(0x0b, 20), Text("Hi There"),
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {"sha512_2", HmacDigest::Sha512, Text("Jefe"), Text("what do ya want for nothing?"),
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {"sha512_3", HmacDigest::Sha512, Repeat(0xaa, 20), Repeat(0xdd, 50),
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
         "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {"sha512_4", HmacDigest::Sha512, Counting(0x01, 0x19), Repeat(0xcd, 50),
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
         "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
        {"sha512_5", HmacDigest::Sha512, Repeat(0x0c, 20), Text("Test With Truncation"),
         "415fad6271580a531d4179bc891d87a6"},
        {"sha512_6", HmacDigest::Sha512, Repeat(0xaa, 131), Text(largerKeyData),
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {"sha512_7", HmacDigest::Sha512, Repeat(0xaa, 131), Text(largerBoth),
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
         "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
        {"ripemd160_1", HmacDigest::Ripemd160, Repeat(0x0b, 20), Text("Hi There"),
         "24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668"},
        {"ripemd160_2", HmacDigest::Ripemd160, Text("Jefe"), Text("what do ya want for nothing?"),
         "dda6c0213a485a9e24f4742064a7f033b43c4069"},
        {"ripemd160_3", HmacDigest::Ripemd160, Repeat(0xaa, 20), Repeat(0xdd, 50),
         "b0b105360de759960ab4f35298e116e295d8e7c1"},
        {"ripemd160_4", HmacDigest::Ripemd160, Counting(0x01, 0x19), Repeat(0xcd, 50),
         "d5ca862f4d21d5e610e18b4cf1beb97a4365ecf4"},
        {"ripemd160_5", HmacDigest::Ripemd160, Repeat(0x0c, 20), Text("Test With Truncation"),
         "7619693978f91d90539ae786500ff3d8e0518e39"},
        {"ripemd160_6", HmacDigest::Ripemd160, Repeat(0xaa, 80), Text(largerKeyData),
         "6466ca07ac5eac29e1bd523e5ada7605b791fd8b"},
        {"ripemd160_7", HmacDigest::Ripemd160, Repeat(0xaa, 80),
         Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "69ea60798d71616cce5fd0871e23754cd75d5a0a"},
    };
}

class PublishedHmacVectors : public testing::TestWithParam<Vector> {};

TEST_P(PublishedHmacVectors, MatchThePublishedDigest) {
    const Vector& v = GetParam();
    const std::string hex = ToLowerHex(Hmac(v.digest, v.key, v.data));
    // Only as many digits as the vector gives are compared. Case 5 of the SHA-2 sets gives 32
    // digits, the first 16 bytes of the digest; the other vectors give the whole digest.
    EXPECT_EQ(hex.substr(0, v.expectedHex.size()), v.expectedHex);
}

INSTANTIATE_TEST_SUITE_P(Rfc, PublishedHmacVectors, testing::ValuesIn(PublishedVectors()),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(KeyedDigests, EmptyKeyAndEmptyMessageAreValid) {
    EXPECT_EQ(SHA_2::Sha256Hex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    // The two literals join into one string of 128 hex digits, the 64 bytes of SHA-512.
    EXPECT_EQ(SHA_2::Sha512Hex("", ""),
              "b936cee86c9f87aa5d3c6f2e84cb5a4239a5fe50480a6ec66b70ab5b1f4ac673"
              "0c6c515421b327ec1d69402e53dfb49ad7381eb067b338fd7b0cb22247225d47");
    EXPECT_EQ(RIPEMD::RIPEMD160("", ""), "44d86b658a3e7cbc1a2010848b53e35c917720ca");
}

TEST(KeyedDigests, TextOperationsHashTheUtf8OfMessageAndKey) {
    // The text operations take the message first and the key second, the reverse of Hmac. Swapping
    // them still compiles but gives another digest.
    EXPECT_EQ(SHA_2::Sha256Hex("what do ya want for nothing?", "Jefe"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(RIPEMD::RIPEMD160("what do ya want for nothing?", "Jefe"), "dda6c0213a485a9e24f4742064a7f033b43c4069");

    // The literal is split before "cio" because "c" is a hex digit and would be read as part of
    // the escape.
    const std::string message = "pr\xC3\xA9" "cio \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAE";
    const std::string key = "cl\xC3\xA9";
    // This reference gets the strings' bytes as they stand, which is right only because both
    // strings are well-formed UTF-8.
    EXPECT_EQ(SHA_2::Sha256Bytes(message, key), Hmac(HmacDigest::Sha256, Text(key), Text(message)));
    EXPECT_EQ(SHA_2::Sha512Bytes(message, key), Hmac(HmacDigest::Sha512, Text(key), Text(message)));
    EXPECT_EQ(RIPEMD::RIPEMD160(message, key), ToLowerHex(Hmac(HmacDigest::Ripemd160, Text(key), Text(message))));
}

TEST(KeyedDigests, HexIsTheByteFormInLowercase) {
    const Bytes bytes = SHA_2::Sha256Bytes("message", "key");
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(SHA_2::Sha256Hex("message", "key"), ToLowerHex(bytes));
    EXPECT_EQ(SHA_2::Sha512Bytes("message", "key").size(), 64u);
    EXPECT_EQ(SHA_2::Sha512Hex("message", "key").size(), 128u);
    EXPECT_EQ(RIPEMD::RIPEMD160("message", "key").size(), 40u);
    // Bytes below 0x10 keep their leading zero, so each byte gives exactly two digits.
    EXPECT_EQ(ToLowerHex(Bytes{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
}

TEST(KeyedDigests, IllFormedUtf8IsHashedAsReplacementCharacters) {
    // An encoded surrogate stands for one character UTF-8 cannot carry.
    const std::string withSurrogate = "a\xED\xA0\x80z";
    // Three bytes of surrogate become the three bytes of one U+FFFD, not one replacement for each
    // byte.
    const std::string replaced = "a\xEF\xBF\xBDz";
    EXPECT_EQ(SHA_2::Sha256Hex(withSurrogate, "k"), SHA_2::Sha256Hex(replaced, "k"));
    // The key goes through the same replacement as the message.
    EXPECT_EQ(SHA_2::Sha256Hex("m", withSurrogate), SHA_2::Sha256Hex("m", replaced));
}

// Long texts are checked and hashed in pieces of 4096 bytes; whatever the
// text, the digest must be that of its replaced bytes hashed in one go.
TEST(KeyedDigests, LongTextsHashTheirReplacedBytesWhereverFaultsAndCharactersFall) {
    // Has to match the piece size used by the hashing code; otherwise the offsets below no longer
    // fall on its boundaries.
    const std::size_t piece = 4096;
    std::string mixed;  // characters of 1 to 4 bytes, cut by every piece boundary somewhere
    while (mixed.size() < 70 * 1024) mixed += "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xAE";
    const std::string ascii(200 * 1024, 'q');
    struct LongText {
        const char* name;
        std::string text;
    };
    // Overwrites bytes in a copy, so the shared base text stays intact and the length does not
    // change. The position plus the new bytes must fit within the text.
    const auto with = [](std::string text, std::size_t at, std::string_view bytes) {
        text.replace(at, bytes.size(), bytes);
        return text;
    };
    // With pieces of 4096, offset 5 * piece - 2 is 20478, so two bytes end a piece at 20479. "E6
    // 97" is then cut short by the next "q", while "E6 97 A5" is a whole character with its last
    // byte in the next piece. The surrogate starts at 28671, one byte before a boundary. In the
    // mixed text, 12289 is the last byte of a four-byte character, so the fault also breaks that
    // character. Two rows sit on either side of 64 KiB.
    const LongText texts[] = {
        {"ascii", ascii},
        {"just_below_piecewise", std::string(64 * 1024 - 1, 'r')},
        {"just_piecewise", std::string(64 * 1024, 's')},
        {"mixed", mixed},
        {"fault_early", with(ascii, 10, "\x80")},
        {"fault_late", with(ascii, ascii.size() - 5000, "\xFF")},
        {"fault_at_last_byte", with(ascii, ascii.size() - 1, "\xC3")},
        {"truncated_before_a_piece_end", with(ascii, 5 * piece - 2, "\xE6\x97")},
        {"character_across_a_piece_end", with(ascii, 5 * piece - 2, "\xE6\x97\xA5")},
        {"surrogate_across_a_piece_end", with(ascii, 7 * piece - 1, "\xED\xA0\x80")},
        {"fault_in_mixed", with(mixed, 3 * piece + 1, "\xC0")},
    };
    for (const LongText& t : texts) {
        SCOPED_TRACE(t.name);
        // The reference replaces faults over the whole text first and hashes once, so piece
        // boundaries cannot affect it.
        const std::string replaced = Utf8Encoding::Sanitized(t.text);
        for (const HmacDigest digest : {HmacDigest::Sha256, HmacDigest::Sha512, HmacDigest::Ripemd160}) {
            // The 200-byte key is longer than the block of each of the three digests, so it takes
            // the path where the key is hashed first.
            for (const Bytes& key : {Bytes{}, Text("k"), Repeat(0xaa, 200)}) {
                EXPECT_EQ(HmacOfText(digest, key, t.text), Hmac(digest, key, Text(replaced)));
            }
        }
    }
    // The mixed text is well-formed, so the public operation must match a hash of its untouched
    // bytes.
    EXPECT_EQ(SHA_2::Sha256Bytes(mixed, "key"), Hmac(HmacDigest::Sha256, Text("key"), Text(mixed)));
}

}  // namespace
