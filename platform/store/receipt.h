#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform_export.h"

namespace platform::store {

// What the store vouches for when a purchase completes. The store signs it
// with its Ed25519 private key; anyone holding the public key (the receipt
// validator on the device, the game server) can check it.
struct VELDER_PLATFORM_EXPORT Receipt {
    std::string store;             // store name, e.g. "GooglePlay"
    std::string productId;         // id the app registered the product under
    std::string storeSpecificId;   // the product's id in the store
    std::string transactionId;     // unique per completed purchase
    std::string payload;           // what the purchase was started with (the ticket id)
    std::string bundleIdentifier;  // the app the purchase was made in

    bool operator==(const Receipt&) const = default;
};

// Receipt text, one compact JSON object:
//   {"receipt":"<compact JSON of the Receipt's fields>","signature":"<Base64>"}
// The signature covers the bytes of the inner text exactly as they stand, so
// checking needs no re-serialisation and any changed byte breaks it.

enum class ReceiptError {
    None,
    Malformed,     // not a receipt text, or its inner record is not a Receipt
    BadKey,        // the key given could not be read as an Ed25519 key
    BadSignature,  // well formed, but the signature does not hold for this key
};

VELDER_PLATFORM_EXPORT std::string_view ToString(ReceiptError error);

struct VELDER_PLATFORM_EXPORT ReceiptCheck {
    std::optional<Receipt> receipt;  // present exactly when error is None
    ReceiptError error = ReceiptError::Malformed;
};

// A fresh Ed25519 key pair in PEM (PKCS#8 private, SubjectPublicKeyInfo
// public); absent only when the crypto library fails.
struct VELDER_PLATFORM_EXPORT StoreKeyPem {
    std::string privateKeyPem;
    std::string publicKeyPem;
};
VELDER_PLATFORM_EXPORT std::optional<StoreKeyPem> GenerateStoreKeyPair();

// The receipt text for `receipt`, signed with the PEM private key; absent
// when the key cannot be used.
VELDER_PLATFORM_EXPORT std::optional<std::string> SignReceipt(const Receipt& receipt, std::string_view privateKeyPem);

// Checks a receipt text against a public key given as PEM or as the raw
// 32 key bytes.
VELDER_PLATFORM_EXPORT ReceiptCheck CheckReceipt(std::string_view publicKeyPem, std::string_view receiptText);
VELDER_PLATFORM_EXPORT ReceiptCheck CheckReceipt(std::span<const std::uint8_t> rawPublicKey, std::string_view receiptText);

// The checked receipt, or absent when the text is malformed, the key
// unusable or the signature does not hold.
VELDER_PLATFORM_EXPORT std::optional<Receipt> VerifyReceipt(std::string_view publicKeyPem, std::string_view receiptText);
VELDER_PLATFORM_EXPORT std::optional<Receipt> VerifyReceipt(std::span<const std::uint8_t> rawPublicKey, std::string_view receiptText);

}  // namespace platform::store
