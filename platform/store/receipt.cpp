/*
 * Makes signed receipt texts and checks them. Signing serialises the fields to an inner JSON text,
 * signs those bytes and wraps text and Base64 signature in an outer object. Checking goes the
 * other way: it unwraps the outer object, verifies the signature over the inner text and only then
 * reads the fields. The public overloads differ just in how they load the key or in whether they
 * report the reason for a failure.
 */
#include "platform/store/receipt.h"

#include <nlohmann/json.hpp>

#include "platform/store/detail/base64_text.h"
#include "platform/store/detail/ed25519_key.h"

namespace platform::store {

namespace {

using Json = nlohmann::ordered_json;

// Bounds what is handed to the JSON parser: a text of 65536 bytes is still parsed, one of 65537 is
// Malformed.
constexpr std::size_t kMaxReceiptText = 64 * 1024;

// Absent when a field is not valid UTF-8: a receipt must say exactly what it was given.
std::optional<std::string> InnerText(const Receipt& receipt) {
    Json inner;
    inner["store"] = receipt.store;
    inner["productId"] = receipt.productId;
    inner["storeSpecificId"] = receipt.storeSpecificId;
    inner["transactionId"] = receipt.transactionId;
    inner["payload"] = receipt.payload;
    inner["bundleIdentifier"] = receipt.bundleIdentifier;
    try {
        // With its default error handler dump throws on invalid UTF-8 rather than replacing bytes,
        // and the catch turns that into an absent result.
        return inner.dump();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> StringMember(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<Receipt> ParseInner(std::string_view text) {
    // The false argument turns exceptions off: broken JSON yields a discarded value, which is not
    // an object, so one test covers bad syntax and wrong type.
    const Json inner = Json::parse(text, nullptr, false);
    if (!inner.is_object()) return std::nullopt;
    Receipt receipt;
    const std::pair<const char*, std::string*> fields[] = {
        {"store", &receipt.store},
        {"productId", &receipt.productId},
        {"storeSpecificId", &receipt.storeSpecificId},
        {"transactionId", &receipt.transactionId},
        {"payload", &receipt.payload},
        {"bundleIdentifier", &receipt.bundleIdentifier},
    };
    // Each field must be present and a string, though it may be empty; further members are
    // ignored. One missing field rejects the whole record, so no half-filled Receipt gets out.
    for (const auto& [name, target] : fields) {
        auto value = StringMember(inner, name);
        if (!value) return std::nullopt;
        *target = std::move(*value);
    }
    return receipt;
}

// The order of the tests decides the error reported: an unusable key gives BadKey even when the
// text is malformed too.
ReceiptCheck Check(const std::optional<detail::Ed25519Key>& key, std::string_view receiptText) {
    if (!key) return {std::nullopt, ReceiptError::BadKey};
    if (receiptText.size() > kMaxReceiptText) return {std::nullopt, ReceiptError::Malformed};
    const Json outer = Json::parse(receiptText, nullptr, false);
    if (!outer.is_object()) return {std::nullopt, ReceiptError::Malformed};
    const auto inner = StringMember(outer, "receipt");
    const auto signatureText = StringMember(outer, "signature");
    if (!inner || !signatureText) return {std::nullopt, ReceiptError::Malformed};
    // Text that does not decode as Base64 counts as Malformed; BadSignature is kept for a decoded
    // signature that fails verification.
    const auto signature = detail::DecodeBase64(*signatureText);
    if (!signature) return {std::nullopt, ReceiptError::Malformed};
    // Runs on the inner string after the outer parse has undone its escaping, which gives back the
    // bytes that were signed. The fields are parsed after this, so a correctly signed text that
    // lacks a field ends as Malformed.
    if (!key->Verify(*inner, *signature)) return {std::nullopt, ReceiptError::BadSignature};
    auto receipt = ParseInner(*inner);
    if (!receipt) return {std::nullopt, ReceiptError::Malformed};
    return {std::move(receipt), ReceiptError::None};
}

}  // namespace

std::string_view ToString(ReceiptError error) {
    switch (error) {
    case ReceiptError::None: return "None";
    case ReceiptError::Malformed: return "Malformed";
    case ReceiptError::BadKey: return "BadKey";
    case ReceiptError::BadSignature: return "BadSignature";
    }
    return "Unknown";
}

std::optional<StoreKeyPem> GenerateStoreKeyPair() {
    const auto key = detail::Ed25519Key::Generate();
    if (!key) return std::nullopt;
    auto privatePem = key->PrivatePem();
    auto publicPem = key->PublicPem();
    // Both halves must export, so a caller never gets a pair with one side empty.
    if (!privatePem || !publicPem) return std::nullopt;
    return StoreKeyPem{std::move(*privatePem), std::move(*publicPem)};
}

std::optional<std::string> SignReceipt(const Receipt& receipt, std::string_view privateKeyPem) {
    const auto key = detail::Ed25519Key::FromPrivatePem(privateKeyPem);
    if (!key) return std::nullopt;
    const auto inner = InnerText(receipt);
    if (!inner) return std::nullopt;
    const auto signature = key->Sign(*inner);
    if (!signature) return std::nullopt;
    Json outer;
    // Stored as a string, not as a nested object: a nested object would be serialised anew, and
    // its bytes could then differ from the signed ones.
    outer["receipt"] = *inner;
    outer["signature"] = detail::EncodeBase64(*signature);
    return outer.dump();
}

ReceiptCheck CheckReceipt(std::string_view publicKeyPem, std::string_view receiptText) {
    // A key that fails to load arrives in Check as an empty optional and comes out as BadKey.
    return Check(detail::Ed25519Key::FromPublicPem(publicKeyPem), receiptText);
}

ReceiptCheck CheckReceipt(std::span<const std::uint8_t> rawPublicKey, std::string_view receiptText) {
    return Check(detail::Ed25519Key::FromRawPublic(rawPublicKey), receiptText);
}

std::optional<Receipt> VerifyReceipt(std::string_view publicKeyPem, std::string_view receiptText) {
    return CheckReceipt(publicKeyPem, receiptText).receipt;
}

std::optional<Receipt> VerifyReceipt(std::span<const std::uint8_t> rawPublicKey, std::string_view receiptText) {
    return CheckReceipt(rawPublicKey, receiptText).receipt;
}

}  // namespace platform::store
