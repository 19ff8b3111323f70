#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_export.h"
#include "platform/store/receipt.h"

namespace platform::store {

// The outcome of validating one receipt on the device.
struct VELDER_PLATFORM_EXPORT ReceiptValidation {
    enum class Outcome {
        Valid,
        SecurityError,  // not signed by the store, unreadable, or made for another app
        OtherError,     // the validator itself cannot work (its public key is unusable)
    };
    Outcome outcome = Outcome::OtherError;
    std::optional<Receipt> receipt;  // present when Valid
    std::string reason;              // empty when Valid

    bool IsValid() const { return outcome == Outcome::Valid; }
};

// Checks receipts without a server: the signature with the store's public key
// (from settings) and the bundle identifier with the app's own.
class VELDER_PLATFORM_EXPORT CrossPlatformValidator {
public:
    CrossPlatformValidator(std::string storePublicKeyPem, std::string bundleIdentifier);

    ReceiptValidation Validate(std::string_view receiptText) const;

private:
    std::string publicKeyPem_;
    std::string bundleIdentifier_;
};

}  // namespace platform::store
