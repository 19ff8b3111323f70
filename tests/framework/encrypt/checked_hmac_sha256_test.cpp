#include "framework/encrypt/detail/checked_hmac_sha256.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "framework/encrypt/detail/hmac.h"
#include "framework/encrypt/detail/utf8_validator.h"

namespace {

using VelderFramework::Encrypt::Bytes;
using VelderFramework::Encrypt::detail::CheckedHmacSha256;
using VelderFramework::Encrypt::detail::CheckedHmacSha256Available;
using VelderFramework::Encrypt::detail::Hmac;
using VelderFramework::Encrypt::detail::HmacDigest;
using VelderFramework::Encrypt::detail::IsValidUtf8;
using VelderFramework::Encrypt::detail::Sha256Digest;

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Keys on both sides of the hash block (64 bytes), where the key is hashed first.
std::vector<Bytes> Keys() { return {Bytes{}, BytesOf("k"), Bytes(64, 0x61), Bytes(65, 0x62), Bytes(200, 0xaa)}; }

// Characters of one to four bytes, so that every block boundary cuts one somewhere.
std::string Mixed(std::size_t atLeast) {
    std::string text;
    while (text.size() < atLeast) text += "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xAE";
    return text;
}

// The digest when the text is well-formed, else nothing: what the checked
// form must give, from the crypto library and the vector validator.
std::optional<Bytes> Expected(const Bytes& key, std::string_view text) {
    if (!IsValidUtf8(text.data(), text.size())) return std::nullopt;
    return Hmac(HmacDigest::Sha256, key, BytesOf(text));
}

std::optional<Bytes> Checked(const Bytes& key, std::string_view text) {
    Sha256Digest out{};
    if (!CheckedHmacSha256(key, text, out)) return std::nullopt;
    return Bytes(out.begin(), out.end());
}

class CheckedHmacSha256Test : public testing::Test {
protected:
    void SetUp() override {
        if (!CheckedHmacSha256Available()) GTEST_SKIP() << "the CPU has no SHA round instructions";
    }
};

TEST_F(CheckedHmacSha256Test, AgreesWithTheLibraryOnWellFormedTextOfEveryLength) {
    const std::string mixed = Mixed(70 * 1024);
    for (const Bytes& key : Keys()) {
        // Every length around the padding's one- and two-block cases, and long texts.
        for (std::size_t size = 0; size <= 300; ++size) {
            const std::string ascii(size, 'x');
            ASSERT_EQ(Checked(key, ascii), Expected(key, ascii)) << "ASCII of " << size << " bytes";
        }
        for (const std::size_t size : {4096u, 4097u, 65536u, 70000u}) {
            const std::string_view text(mixed.data(), size);
            ASSERT_EQ(Checked(key, text), Expected(key, text)) << size << " bytes";
        }
    }
}

// Each sequence is placed at offsets around the 32-byte halves, the 64-byte
// blocks and the text's end, in ASCII and in multi-byte text.
TEST_F(CheckedHmacSha256Test, AcceptsExactlyWhatTheValidatorAccepts) {
    const char* const sequences[] = {
        "\x80", "\xBF", "\xC0\xAF", "\xC1\xBF", "\xC2", "\xE0\x80\xAF", "\xE0\x9F\xBF", "\xED\xA0\x80",
        "\xED\xBF\xBF", "\xED\xA0", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\xFE",
        "\xE6\x97", "\xF0\x9F\x8E", "\xC3\xC3", "\xE6\x97\xA5\xA5",
        // well-formed edges
        "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80",
        "\xF4\x8F\xBF\xBF", "\x7F"};
    const Bytes key = BytesOf("key");
    for (const std::string& base : {std::string(200, 'q'), Mixed(200)}) {
        for (const char* sequence : sequences) {
            const std::string_view bytes(sequence);
            for (const std::size_t at : {0u, 1u, 30u, 31u, 32u, 62u, 63u, 64u, 65u, 127u, 128u, 150u}) {
                std::string text = base.substr(0, at) + std::string(bytes);
                for (const std::size_t tail : {0u, 1u, 40u}) {
                    const std::string withTail = text + std::string(tail, 'z');
                    ASSERT_EQ(Checked(key, withTail), Expected(key, withTail))
                        << "sequence of " << bytes.size() << " bytes at " << at << ", " << tail << " after";
                }
            }
        }
    }
}

TEST_F(CheckedHmacSha256Test, RandomlyDamagedTextAgreesWithTheValidator) {
    std::mt19937 rng(7);
    const std::string mixed = Mixed(600);
    const Bytes key = BytesOf("k");
    int rejected = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = mixed.substr(rng() % 40, 50 + rng() % 500);
        const int damage = static_cast<int>(rng() % 3);
        for (int d = 0; d < damage; ++d) text[rng() % text.size()] = static_cast<char>(rng());
        const auto expected = Expected(key, text);
        if (!expected) ++rejected;
        ASSERT_EQ(Checked(key, text), expected) << "round " << round;
    }
    EXPECT_GT(rejected, 1000);  // the damage does reach the rejecting side
}

}  // namespace
