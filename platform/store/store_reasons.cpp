/*
 * Turns the store's reasons and processing results into text by plain switches, with a numeric
 * fallback so that a reason the enumerations don't list still yields something readable.
 */
#include "platform/store/store_reasons.h"

namespace platform::store {

std::string ToString(InitializationFailureReason reason) {
    switch (reason) {
    case InitializationFailureReason::PurchasingUnavailable: return "PurchasingUnavailable";
    case InitializationFailureReason::NoProductsAvailable: return "NoProductsAvailable";
    case InitializationFailureReason::AppNotKnown: return "AppNotKnown";
    }
    // Reached only by a value without an enumerator, which the fixed int underlying type allows: a
    // reason of 7 comes out as "7".
    return std::to_string(static_cast<int>(reason));
}

std::string ToString(PurchaseFailureReason reason) {
    switch (reason) {
    case PurchaseFailureReason::PurchasingUnavailable: return "PurchasingUnavailable";
    case PurchaseFailureReason::ExistingPurchasePending: return "ExistingPurchasePending";
    case PurchaseFailureReason::ProductUnavailable: return "ProductUnavailable";
    case PurchaseFailureReason::SignatureInvalid: return "SignatureInvalid";
    case PurchaseFailureReason::UserCancelled: return "UserCancelled";
    case PurchaseFailureReason::PaymentDeclined: return "PaymentDeclined";
    case PurchaseFailureReason::DuplicateTransaction: return "DuplicateTransaction";
    case PurchaseFailureReason::Unknown: return "Unknown";
    }
    return std::to_string(static_cast<int>(reason));
}

std::string ToString(PurchaseProcessingResult result) {
    // A two-way test with no numeric fallback: whatever is not Complete reads as "Pending".
    return result == PurchaseProcessingResult::Complete ? "Complete" : "Pending";
}

}  // namespace platform::store
