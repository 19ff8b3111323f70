/*
 * Checks the text-level Rijndael cipher with 32-byte blocks, which takes a key and a vector as
 * strings and gives Base64 ciphertext. Fixed answers from libmcrypt pin the exact bytes, and round
 * trips cover text lengths around the block edge and ill-formed UTF-8. The error tests separate
 * two kinds of failure: text that is not Base64 gives a FormatError, while an unsuitable key,
 * vector, length or padding gives a CipherError. Key and vector are judged when Encrypt or Decrypt
 * is called, not when the cipher is constructed.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "framework/encrypt/aes256.h"
#include "framework/encrypt/cipher_error.h"
#include "framework/encrypt/format_error.h"

namespace {

using VelderFramework::CipherError;
using VelderFramework::FormatError;
using VelderFramework::Encrypt::AES256::AES256;

// The three legal key lengths: 16, 24 and 32 bytes.
const std::string KEY16 = "0123456789abcdef";
const std::string KEY24 = "0123456789abcdef01234567";
const std::string KEY32 = "0123456789abcdef0123456789abcdef";
// The vector is as long as the block, 32 bytes, whatever the key length.
const std::string IV = "abcdefghijklmnopqrstuvwxyz012345";

struct KnownAnswer {
    const char* name;
    std::string key;
    std::string iv;
    std::string plaintext;
    std::string ciphertext;  // produced by libmcrypt's "rijndael-256" in CBC mode, PKCS #7 padded
};

// Test names carry the case; keep ctest output free of byte dumps.
void PrintTo(const KnownAnswer& c, std::ostream* os) { *os << c.name; }


class AES256KnownAnswers : public testing::TestWithParam<KnownAnswer> {};

TEST_P(AES256KnownAnswers, EncryptsToTheIndependentImplementationsBytesAndBack) {
    const KnownAnswer& k = GetParam();
    const AES256 cipher(k.key, k.iv);
    EXPECT_EQ(cipher.Encrypt(k.plaintext), k.ciphertext);
    // Decryption uses a second instance, so it cannot lean on anything left over from the
    // encryption.
    EXPECT_EQ(AES256(k.key, k.iv).Decrypt(k.ciphertext), k.plaintext);
}

// Padding always adds 1 to 32 bytes: the 43-byte fox sentence grows by 21 to 64, and the 32-byte
// text grows by a whole block to 64. The accented key has 14 characters but 16 bytes, which is the
// length that counts. The last plaintext is split before "ais" because a hex escape would
// otherwise swallow the "a".
INSTANTIATE_TEST_SUITE_P(
    Mcrypt, AES256KnownAnswers,
    testing::Values(
        KnownAnswer{"empty_text_is_one_block", KEY16, IV, "", "v4jnrSqNNdt4sZlSLjUrY6OoCVvZPB14TPLSvt/KaBE="},
        KnownAnswer{"key24", KEY24, IV, "Hello, world", "TaLsmd5Jzy9jjgxLy5IAmzMj2wRr6L1yt3GUsheVT9E="},
        KnownAnswer{"two_blocks", KEY32, IV, "The quick brown fox jumps over the lazy dog",
                    "i85f8Svb7R5+XIM6ZSz5U4bQ8Jha9K1m7Gx7LIbdAsY2FhmzH7SzHNaH30iFqg/JUooB4GjA4PWuj3akPJl1KA=="},
        KnownAnswer{"whole_block_gets_a_padding_block", KEY32, IV, "exactly thirty-two bytes of text",
                    "xBlDPUR0EUmrt7c/F+6JowJWb32d0ekgGpg6T6H1qNQejwe/eI9cJ7o755kr+48G9BGs8whlW4/+l7O24QrSVA=="},
        KnownAnswer{"non_ascii_key_vector_and_text", "cl\xC3\xA9-secr\xC3\xA8te-16",
                    "vecteur d'initialisation \xC3\xA0 32 o",
                    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xA8 fran\xC3\xA7" "ais",
                    "D++uCyac9U508ASOUmzVwvivpTA+VlsSb+n+YNnuyI0="}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(AES256RoundTrip, AnotherInstanceWithTheSameKeyAndVectorDecrypts) {
    // Lengths 31, 32 and 33 straddle the block edge: 31 bytes pad to one block, 32 and 33 to two.
    const std::string texts[] = {"", "a", "caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x8D\xB0", std::string(31, 'x'),
                                 std::string(32, 'y'), std::string(33, 'z'), std::string(10000, 'q')};
    for (const std::string& key : {KEY16, KEY24, KEY32}) {
        const AES256 encryptor(key, IV);
        const AES256 decryptor(key, IV);
        for (const std::string& text : texts) {
            const std::string encrypted = encryptor.Encrypt(text);
            EXPECT_EQ(decryptor.Decrypt(encrypted), text) << "key length " << key.size();
            // Encrypting twice with one instance also shows that no chaining state carries over
            // from one call to the next.
            EXPECT_EQ(encryptor.Encrypt(text), encrypted) << "same key and vector give the same ciphertext";
        }
    }
}

// Text and key go through UTF-8 as everywhere: a lone surrogate written as
// UTF-8 is one character and becomes one U+FFFD, in the plaintext and in the
// key, and a decrypted plaintext holding one reads as one U+FFFD.
TEST(AES256RoundTrip, EncodedSurrogatesBecomeOneReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    const AES256 cipher(KEY32, IV);
    EXPECT_EQ(cipher.Encrypt("a\xED\xA0\x80z"), cipher.Encrypt("a" + fffd + "z"));
    EXPECT_EQ(cipher.Decrypt(cipher.Encrypt("\xED\xBF\xBF")), fffd);
    // 29 bytes and one U+FFFD make a legal 32-byte key.
    EXPECT_EQ(AES256(std::string(29, 'k') + "\xED\xA0\x80", IV).Encrypt("x"),
              AES256(std::string(29, 'k') + fffd, IV).Encrypt("x"));
}

TEST(AES256Errors, UnsuitableKeyOrVectorLengthIsACipherErrorOnEveryCall) {
    struct Bad {
        const char* name;
        std::string key;
        std::string iv;
    };
    // Each row spoils either the key or the vector and keeps the other legal, so a throw has one
    // cause.
    const Bad cases[] = {
        {"empty_key", "", IV},
        {"key_15", std::string(15, 'k'), IV},
        {"key_17", std::string(17, 'k'), IV},
        {"key_33", std::string(33, 'k'), IV},
        {"key_counts_utf8_bytes", std::string(14, 'k') + "\xC3\xA9\xC3\xA9", IV},  // 16 characters, 18 bytes
        {"aes_sized_vector", KEY32, std::string(16, 'v')},
        {"vector_31", KEY32, std::string(31, 'v')},
        {"vector_33", KEY32, std::string(33, 'v')},
        {"vector_counts_utf8_bytes", KEY32, std::string(31, 'v') + "\xC3\xA9"},  // 32 characters, 33 bytes
    };
    // Made with a legal key and vector, so that Decrypt below can only object to the bad ones.
    const std::string validCiphertext = AES256(KEY32, IV).Encrypt("text");
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        const AES256 cipher(c.key, c.iv);  // constructing never fails
        EXPECT_THROW(cipher.Encrypt("text"), CipherError);
        EXPECT_THROW(cipher.Decrypt(validCiphertext), CipherError);
    }
}

TEST(AES256Errors, CiphertextOfAnotherKeyOrVectorOrBrokenPaddingIsACipherError) {
    const std::string encrypted = AES256(KEY32, IV).Encrypt("secret message");
    EXPECT_THROW(AES256(KEY24, IV).Decrypt(encrypted), CipherError);
    // The 14-byte message is padded with 18 bytes of value 18. The two vectors differ in their 26
    // letters but share the last six digits, so the final byte still reads 18 while padding bytes
    // 14 to 25 come out changed. The whole padding must be checked, not only its last byte.
    EXPECT_THROW(AES256(KEY32, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345").Decrypt(encrypted), CipherError);
    // Whole Base64 but not whole blocks: 33 bytes, and none at all.
    EXPECT_THROW(AES256(KEY32, IV).Decrypt(encrypted.substr(0, 40) + "AAAA"), CipherError);
    EXPECT_THROW(AES256(KEY32, IV).Decrypt(""), CipherError);
}

TEST(AES256Errors, TextThatIsNotBase64IsAFormatError) {
    const AES256 cipher(KEY32, IV);
    // The rows cover a wrong length, a character outside the alphabet, misplaced or lone "="
    // signs, and a real 44-character ciphertext without its final "=".
    for (const std::string bad : {"abc", "ab!d", "a=bc", "====", "v4jnrSqNNdt4sZlSLjUrY6OoCVvZPB14TPLSvt/KaBE"}) {
        EXPECT_THROW(cipher.Decrypt(bad), FormatError) << bad;
    }
}

}  // namespace
