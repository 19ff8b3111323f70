/*
 * Turns the result of the receipt check into a validation outcome and adds the test that the
 * receipt belongs to this app.
 */
#include "platform/store/receipt_validator.h"

namespace platform::store {

CrossPlatformValidator::CrossPlatformValidator(std::string storePublicKeyPem, std::string bundleIdentifier)
    : publicKeyPem_(std::move(storePublicKeyPem)), bundleIdentifier_(std::move(bundleIdentifier)) {}

ReceiptValidation CrossPlatformValidator::Validate(std::string_view receiptText) const {
    using Outcome = ReceiptValidation::Outcome;
    auto check = CheckReceipt(publicKeyPem_, receiptText);
    switch (check.error) {
    case ReceiptError::None: break;
    // Not a SecurityError, because without a usable key nothing has been learned about the
    // receipt.
    case ReceiptError::BadKey: return {Outcome::OtherError, std::nullopt, "the store's public key is unusable"};
    case ReceiptError::Malformed: return {Outcome::SecurityError, std::nullopt, "the receipt is malformed"};
    case ReceiptError::BadSignature:
        return {Outcome::SecurityError, std::nullopt, "the receipt's signature is invalid"};
    }
    // Only ReceiptError::None gets here, so the receipt is present and its bundle identifier is
    // covered by the verified signature. The comparison is exact, including case.
    if (check.receipt->bundleIdentifier != bundleIdentifier_)
        return {Outcome::SecurityError, std::nullopt, "the receipt was made for another app"};
    return {Outcome::Valid, std::move(check.receipt), ""};
}

}  // namespace platform::store
