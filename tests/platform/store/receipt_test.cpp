/*
 * Signs a receipt, checks it with the public key and then damages one part at a time to see which
 * error comes back. A signed receipt is a JSON object whose "receipt" is itself JSON text and
 * whose "signature" covers that text. CheckReceipt names the error, while VerifyReceipt gives only
 * the receipt or nothing.
 */
#include "platform/store/receipt.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace platform::store {
namespace {

Receipt SampleReceipt() {
    return Receipt{"GooglePlay", "100_gold_coins", "100_gold_coins_iOS", "tx-1", "ticket-7", "jp.example.mirlo"};
}

class ReceiptTest : public ::testing::Test {
protected:
    // Each test gets its own fixture and so a fresh key pair.
    StoreKeyPem keys = *GenerateStoreKeyPair();
};

TEST_F(ReceiptTest, SignedReceiptVerifiesWithThePublicKeyAndKeepsEveryField) {
    const auto text = SignReceipt(SampleReceipt(), keys.privateKeyPem);
    ASSERT_TRUE(text);
    const auto check = CheckReceipt(keys.publicKeyPem, *text);
    EXPECT_EQ(check.error, ReceiptError::None);
    ASSERT_TRUE(check.receipt);
    EXPECT_EQ(*check.receipt, SampleReceipt());
    EXPECT_EQ(VerifyReceipt(keys.publicKeyPem, *text), SampleReceipt());
}

TEST_F(ReceiptTest, ReceiptOfAnotherKeyIsABadSignature) {
    const auto other = *GenerateStoreKeyPair();
    const auto text = *SignReceipt(SampleReceipt(), other.privateKeyPem);
    EXPECT_EQ(CheckReceipt(keys.publicKeyPem, text).error, ReceiptError::BadSignature);
    EXPECT_FALSE(VerifyReceipt(keys.publicKeyPem, text));
}

TEST_F(ReceiptTest, ChangedInnerRecordIsABadSignature) {
    auto outer = nlohmann::json::parse(*SignReceipt(SampleReceipt(), keys.privateKeyPem));
    auto inner = outer["receipt"].get<std::string>();
    // The replacement has the same length and leaves the inner JSON well formed, so only the
    // signature can give the change away.
    inner.replace(inner.find("tx-1"), 4, "tx-2");
    outer["receipt"] = inner;
    EXPECT_EQ(CheckReceipt(keys.publicKeyPem, outer.dump()).error, ReceiptError::BadSignature);
}

TEST_F(ReceiptTest, MalformedTextsAreRefused) {
    const auto good = nlohmann::json::parse(*SignReceipt(SampleReceipt(), keys.privateKeyPem));
    auto noSignature = good;
    noSignature.erase("signature");
    auto notBase64 = good;
    notBase64["signature"] = "!!!!";
    // The signature is judged before the inner text is parsed, so this case ends as BadSignature
    // and not as Malformed.
    auto innerNotJson = good;
    innerNotJson["receipt"] = "not json";
    // All of these fail before the signature is compared: an empty text, the wrong top-level type,
    // missing members, a signature outside the Base64 alphabet, and 70000 spaces with no JSON in
    // them.
    const std::string cases[] = {"", "[]", "{}", noSignature.dump(), notBase64.dump(), std::string(70000, ' ')};
    for (const auto& text : cases) {
        EXPECT_EQ(CheckReceipt(keys.publicKeyPem, text).error, ReceiptError::Malformed) << text.substr(0, 80);
    }
    // A foreign inner text cannot carry this key's signature either.
    EXPECT_EQ(CheckReceipt(keys.publicKeyPem, innerNotJson.dump()).error, ReceiptError::BadSignature);
}

TEST_F(ReceiptTest, UnusableKeysAreReported) {
    const auto text = *SignReceipt(SampleReceipt(), keys.privateKeyPem);
    EXPECT_EQ(CheckReceipt(std::string_view("no key"), text).error, ReceiptError::BadKey);
    const std::uint8_t shortKey[5] = {};
    // The overload for raw key bytes must report a bad key just as the text overload does.
    EXPECT_EQ(CheckReceipt(std::span<const std::uint8_t>(shortKey), text).error, ReceiptError::BadKey);
    // A public key cannot sign, even though it is well-formed PEM.
    EXPECT_FALSE(SignReceipt(SampleReceipt(), keys.publicKeyPem));
    EXPECT_FALSE(SignReceipt(SampleReceipt(), "garbage"));
}

TEST_F(ReceiptTest, FieldsThatAreNotUtf8CannotBeSigned) {
    auto receipt = SampleReceipt();
    receipt.payload = "\xff\xfe";
    // Refusal has to come back as an empty result, not as an exception.
    EXPECT_FALSE(SignReceipt(receipt, keys.privateKeyPem));
}

}  // namespace
}  // namespace platform::store
