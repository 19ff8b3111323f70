/*
 * Turns the store's failure reasons into fixed English sentences for failure reports. Neither
 * function has a default case: a value outside the listed enumerators drops out of the switch and
 * gives empty text, which callers have to expect. The views refer to string literals, so they stay
 * valid for the whole run.
 */
#include "framework/purchase/router/detail/store_failure_text.h"

namespace VelderFramework::detail {

using platform::store::InitializationFailureReason;
using platform::store::PurchaseFailureReason;

std::string_view StorePurchaseFailureText(PurchaseFailureReason reason) {
    switch (reason) {
    case PurchaseFailureReason::PurchasingUnavailable: return "The system purchasing feature is unavailable.";
    case PurchaseFailureReason::ExistingPurchasePending:
        return "A purchase was already in progress when a new purchase was requested.";
    case PurchaseFailureReason::ProductUnavailable: return "The product is not available to purchase on the store.";
    case PurchaseFailureReason::SignatureInvalid: return "Signature validation of the purchase's receipt failed.";
    case PurchaseFailureReason::UserCancelled: return "The user opted to cancel rather than proceed with the purchase.";
    case PurchaseFailureReason::PaymentDeclined: return "There was a problem with the payment.";
    case PurchaseFailureReason::DuplicateTransaction:
        return "A duplicate transaction error when the transaction has already been completed successfully.";
    case PurchaseFailureReason::Unknown: return "A catch-all for unrecognized purchase problems.";
    }
    // OnPurchaseFailed passes this empty text on as the reason, to the app and to the server
    // alike.
    return "";
}

std::string_view StoreInitializeFailureText(InitializationFailureReason reason) {
    switch (reason) {
    case InitializationFailureReason::PurchasingUnavailable: return "In-App Purchases disabled in device settings.";
    case InitializationFailureReason::NoProductsAvailable: return "No products available for purchase.";
    case InitializationFailureReason::AppNotKnown: return "The store reported the app as unknown.";
    }
    // OnInitializeFailed takes empty text as the sign of an unlisted reason and writes its own
    // sentence instead.
    return "";
}

}  // namespace VelderFramework::detail
