#pragma once

#include <string>

#include "platform/platform_export.h"

namespace platform::store {

// Why initialising the store failed. The store may report values beyond
// these three; listeners must cope with any value.
enum class InitializationFailureReason : int {
    PurchasingUnavailable = 0,
    NoProductsAvailable = 1,
    AppNotKnown = 2,
};

// Why a purchase failed. As above, other values may arrive.
enum class PurchaseFailureReason : int {
    PurchasingUnavailable = 0,
    ExistingPurchasePending = 1,
    ProductUnavailable = 2,
    SignatureInvalid = 3,
    UserCancelled = 4,
    PaymentDeclined = 5,
    DuplicateTransaction = 6,
    Unknown = 7,
};

// A listener's answer to a completed transaction: Complete finishes it at
// once; Pending keeps it with the store (on disk, delivered again after the
// next initialisation) until the app confirms it.
enum class PurchaseProcessingResult { Complete, Pending };

// Enumerator names; a value outside the enumeration reads as its number.
VELDER_PLATFORM_EXPORT std::string ToString(InitializationFailureReason reason);
VELDER_PLATFORM_EXPORT std::string ToString(PurchaseFailureReason reason);
VELDER_PLATFORM_EXPORT std::string ToString(PurchaseProcessingResult result);

}  // namespace platform::store
