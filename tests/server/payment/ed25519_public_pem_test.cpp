/*
 * Checks the reading of an Ed25519 public key out of PEM text. A fresh key pair signs one receipt
 * before a test; the key bytes taken from several spellings of the PEM must then verify that
 * receipt, and text that is not exactly one such key must yield nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/store/receipt.h"
#include "server/payment/ed25519_public_pem.h"

namespace {

using game_server::Ed25519PublicKeyOfPem;

class Ed25519PublicPemTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto made = platform::store::GenerateStoreKeyPair();
        ASSERT_TRUE(made);
        keys_ = *made;
        const platform::store::Receipt receipt{"GooglePlay", "p", "mirlo.coins.100", "T", "tkt", "velder.mirlo"};
        signed_ = platform::store::SignReceipt(receipt, keys_.privateKeyPem).value_or("");
    }

    // The key lines between the armour lines of the store's PEM.
    std::string Body() const {
        // Starts after the first line break and stops at the END line, so the result keeps its own
        // trailing line break.
        const auto& pem = keys_.publicKeyPem;
        const auto begin = pem.find('\n') + 1;
        return pem.substr(begin, pem.find("-----END") - begin);
    }

    platform::store::StoreKeyPem keys_;
    std::string signed_;
};

TEST_F(Ed25519PublicPemTest, TheKeyBytesOfAStorePemCheckWhatTheStoreSigned) {
    // The third spelling uses CRLF line ends, so the body's own line break is cut off first.
    const std::vector<std::string> spellings{
        keys_.publicKeyPem,
        "\n  " + keys_.publicKeyPem + "\n\n",
        "-----BEGIN PUBLIC KEY-----\r\n" + Body().substr(0, Body().size() - 1) + "\r\n-----END PUBLIC KEY-----\r\n",
    };
    for (const auto& pem : spellings) {
        const auto raw = Ed25519PublicKeyOfPem(pem);
        ASSERT_TRUE(raw) << pem;
        const auto check = platform::store::CheckReceipt(*raw, signed_);
        ASSERT_TRUE(check.receipt) << pem;
        EXPECT_EQ(check.receipt->transactionId, "T");
    }
    const auto other = platform::store::GenerateStoreKeyPair();
    ASSERT_TRUE(other);
    // A well-formed key of another store reads fine but must not verify the receipt.
    EXPECT_FALSE(platform::store::CheckReceipt(*Ed25519PublicKeyOfPem(other->publicKeyPem), signed_).receipt);
}

TEST_F(Ed25519PublicPemTest, AnyOtherTextIsLeftToThePemReader) {
    // What is not exactly one Ed25519 public key block.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"empty", ""},
        {"not a key", "not a key"},
        {"the private key", keys_.privateKeyPem},
        {"another label", "-----BEGIN RSA PUBLIC KEY-----\n" + Body() + "-----END RSA PUBLIC KEY-----\n"},
        {"no end line", "-----BEGIN PUBLIC KEY-----\n" + Body()},
        {"a cut body", "-----BEGIN PUBLIC KEY-----\n" + Body().substr(4) + "-----END PUBLIC KEY-----\n"},
        {"a stray character", "-----BEGIN PUBLIC KEY-----\n#" + Body() + "-----END PUBLIC KEY-----\n"},
        {"two blocks", keys_.publicKeyPem + keys_.publicKeyPem},
        // 44 bytes of DER, but of another algorithm (the OID's last byte changed).
        {"another algorithm", "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VxAyEA" + Body().substr(16) + "-----END PUBLIC KEY-----\n"},
    };
    for (const auto& [what, pem] : cases) EXPECT_FALSE(Ed25519PublicKeyOfPem(pem)) << what;
}

}  // namespace
