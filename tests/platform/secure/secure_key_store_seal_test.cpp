/*
 * Tests what Seal returns and when Open accepts it. A table of plaintexts checks the round trip
 * and the layout of nonce, ciphertext and tag. The remaining tests change one thing at a time,
 * such as the associated data, a byte, the length or the key, and expect Open to return nothing.
 * The key file matters as well: it outlives the store object, and data sealed with a lost key
 * stays closed.
 */
#include <cstddef>
#include <ostream>
#include <string>

#include "tests/platform/secure/key_store_fixture.h"

namespace platform_secure_tests {
namespace {

// Nonce and tag add 28 bytes to a sealed text, and the tests use both sizes to find the borders
// between its parts.
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

struct RoundTripCase {
    const char* label;
    std::string plaintext;
    std::string associated;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.label; }

class SecureKeyStoreSeal : public SecureKeyStoreTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(SecureKeyStoreSeal, OpensToThePlaintextAndHasTheNonceCiphertextTagLayout) {
    const auto& c = GetParam();
    const auto sealed = store.Seal("k", AsBytes(c.plaintext), AsBytes(c.associated));
    ASSERT_TRUE(sealed.has_value());
    // The ciphertext is as long as the plaintext, so "secret token text" with its 17 bytes gives
    // 12 + 17 + 16 = 45.
    EXPECT_EQ(sealed->size(), kNonce + c.plaintext.size() + kTag);
    // An empty text is found in any string, and a very short one could turn up in the ciphertext
    // by chance, so only longer texts are searched for.
    if (c.plaintext.size() >= 8) {
        EXPECT_EQ(AsText(*sealed).find(c.plaintext), std::string::npos);
    }

    const auto opened = store.Open("k", *sealed, AsBytes(c.associated));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(AsText(*opened), c.plaintext);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecureKeyStoreSeal,
    ::testing::Values(RoundTripCase{"Empty", "", ""}, RoundTripCase{"EmptyWithAssociated", "", "header"},
                      RoundTripCase{"Text", "secret token text", ""},
                      RoundTripCase{"TextWithAssociated", "secret token text", "VLDT\x01"},
                      RoundTripCase{"BinaryWithZeros", std::string("\0\x01\xff\0zz", 6), std::string("\0", 1)},
                      RoundTripCase{"Large", std::string(100000, 'q'), std::string(1000, 'a')}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(SecureKeyStoreTest, EverySealUsesAFreshNonce) {
    const auto first = store.Seal("k", AsBytes("same"));
    const auto second = store.Seal("k", AsBytes("same"));
    ASSERT_TRUE(first && second);
    // Compares the nonces alone first: the whole outputs could differ elsewhere even if the nonce
    // had been repeated.
    EXPECT_NE(Bytes(first->begin(), first->begin() + kNonce), Bytes(second->begin(), second->begin() + kNonce));
    EXPECT_NE(*first, *second);
}

TEST_F(SecureKeyStoreTest, OpenFailsWithOtherAssociatedData) {
    const auto sealed = store.Seal("k", AsBytes("payload"), AsBytes("VLDT\x01"));
    ASSERT_TRUE(sealed.has_value());
    // The variants leave the data out, change its last byte, append a space and change the letter
    // case, so the match must be exact.
    for (const std::string other : {"", "VLDT\x02", "VLDT\x01 ", "vldt\x01"}) {
        EXPECT_FALSE(store.Open("k", *sealed, AsBytes(other)).has_value()) << "associated: " << other;
    }
    // Associated data given at sealing is needed, and none given is not "any".
    const auto plain = store.Seal("k", AsBytes("payload"));
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(store.Open("k", *plain, AsBytes("x")).has_value());
}

TEST_F(SecureKeyStoreTest, OneChangedByteAnywhereFailsToOpen) {
    const auto sealed = store.Seal("k", AsBytes("payload of some length"), AsBytes("ad"));
    ASSERT_TRUE(sealed.has_value());
    // First and last byte of nonce, ciphertext and tag, and one bit only.
    const std::size_t end = sealed->size();
    // With 22 bytes of payload the sealed size is 50, and the positions are 0, 11, 12, 33, 34 and
    // 49.
    for (std::size_t at : {std::size_t{0}, kNonce - 1, kNonce, end - kTag - 1, end - kTag, end - 1}) {
        for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
            // A fresh copy for each flip keeps changes from piling up, so every failure is caused
            // by a single bit.
            Bytes changed = *sealed;
            changed[at] ^= flip;
            EXPECT_FALSE(store.Open("k", changed, AsBytes("ad")).has_value()) << "byte " << at;
        }
    }
}

TEST_F(SecureKeyStoreTest, ShortOrCutInputFailsToOpen) {
    const auto sealed = store.Seal("k", AsBytes("payload"));
    ASSERT_TRUE(sealed.has_value());
    // The sizes are 0, 1, 27, 28 and 34 of the full 35. From 28 on there is room for a nonce and a
    // tag, so a check of the minimum length alone would let the last two through.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, kNonce + kTag - 1, kNonce + kTag, sealed->size() - 1}) {
        const Bytes cut(sealed->begin(), sealed->begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(store.Open("k", cut).has_value()) << "size " << size;
    }
    Bytes longer = *sealed;
    longer.push_back(0);
    EXPECT_FALSE(store.Open("k", longer).has_value());
}

TEST_F(SecureKeyStoreTest, ContentSealedWithOneKeyDoesNotOpenWithAnother) {
    const auto sealed = store.Seal("first", AsBytes("payload"));
    // Makes sure that the second key exists; without it Open would fail for a missing key and say
    // nothing about a wrong one.
    ASSERT_TRUE(store.Seal("second", AsBytes("other")).has_value());
    ASSERT_TRUE(sealed.has_value());
    EXPECT_FALSE(store.Open("second", *sealed).has_value());
}

TEST_F(SecureKeyStoreTest, OpenWithAMissingKeyFailsAndCreatesNothing) {
    const auto sealed = store.Seal("k", AsBytes("payload"));
    ASSERT_TRUE(sealed.has_value());
    EXPECT_FALSE(store.Open("never-made", *sealed).has_value());
    EXPECT_FALSE(fs::exists(KeyFile("never-made")));
    EXPECT_FALSE(store.HasKey("never-made"));

    // Open must not create the directory either, so a store on a path that does not exist leaves
    // it that way.
    platform::SecureKeyStore elsewhere{scratch / "no-such-dir"};
    EXPECT_FALSE(elsewhere.Open("k", *sealed).has_value());
    EXPECT_FALSE(fs::exists(scratch / "no-such-dir"));
}

TEST_F(SecureKeyStoreTest, AKeyOutlivesTheStoreObjectAndALostKeyCannotBeReplaced) {
    const auto sealed = store.Seal("k", AsBytes("payload"));
    ASSERT_TRUE(sealed.has_value());
    {
        // This store has only the directory in common with the first, so the key must come from
        // the file. Being const, it also shows that Open works on a store that may not be changed.
        const platform::SecureKeyStore later{keyDir};
        const auto opened = later.Open("k", *sealed);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(AsText(*opened), "payload");
    }
    // The file is removed while the store is still alive, so the store must not go on using a key
    // it read earlier.
    fs::remove(KeyFile("k"));
    EXPECT_FALSE(store.Open("k", *sealed).has_value());
    // A new key of the same name is a different key.
    ASSERT_TRUE(store.Seal("k", AsBytes("new")).has_value());
    EXPECT_FALSE(store.Open("k", *sealed).has_value());
}

}  // namespace
}  // namespace platform_secure_tests
