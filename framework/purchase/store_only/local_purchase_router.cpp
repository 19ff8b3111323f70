/*
 * Sells consumable products through the platform store and checks the receipts on the device.
 * Create makes the router and starts initialising the store, which answers through OnInitialized
 * or OnInitializeFailed. PurchaseAsync then starts one purchase at a time and keeps its product
 * and actions in callbacks, until ProcessPurchase or OnPurchaseFailed reports the outcome. Those
 * two recognise that purchase by its transaction id. The value ProcessPurchase returns tells the
 * store whether to close a transaction or keep it pending.
 */
#include "framework/purchase/store_only/local_purchase_router.h"

#include "framework/purchase/router/detail/store_failure_text.h"
#include "platform/log/log.h"
#include "platform/store/configuration_builder.h"
#include "platform/store/network_reachability.h"
#include "platform/store/purchasing_service.h"
#include "platform/store/receipt_validator.h"

namespace VelderFramework {

namespace store = platform::store;
using platform::Log;

namespace {

constexpr const char* kOffline = "network is offline.";

// Copies the view into a std::string so the messages below can be joined with +.
std::string StateText(LocalPurchaseRouter::RouterState state) { return std::string(ToString(state)); }

}  // namespace

// A null p means no purchase has been started yet; the empty actions can be called without a
// check.
LocalPurchaseRouter::Callbacks::Callbacks()
    : purchaseSucceeded([] {}), purchaseFailed([](PurchaseError, const std::string&) {}) {}

// Binds the purchase id into both actions, so the listener methods can end a purchase without
// knowing its id. Each lambda holds its own copy of the id. An absent callback is accepted here
// and skipped when the action runs.
LocalPurchaseRouter::Callbacks::Callbacks(std::shared_ptr<store::Product> p_, std::string purchaseId,
                                          std::string ticketId_, PurchaseSucceededCallback succeeded,
                                          PurchaseFailedCallback failed)
    : p(std::move(p_)),
      ticketId(std::move(ticketId_)),
      purchaseSucceeded([purchaseId, succeeded = std::move(succeeded)] {
          if (succeeded) succeeded(purchaseId);
      }),
      purchaseFailed([purchaseId, failed = std::move(failed)](PurchaseError error, const std::string& reason) {
          if (failed) failed(purchaseId, error, reason);
      }) {}

// Readying is a separate step after make_shared because ready() calls shared_from_this(), which
// throws while no shared_ptr owns the object, as in the constructor. When the network is
// unreachable, onReadyFailed runs inside this call, before the caller has received the router.
std::shared_ptr<LocalPurchaseRouter> LocalPurchaseRouter::Create(LocalPurchaseRouterServices services,
                                                                 std::vector<ProductInfo> productInfos,
                                                                 ReadyCallback onReadyPurchase,
                                                                 ReadyFailedCallback onReadyFailed,
                                                                 PurchasedInBackground onPurchaseDoneInBackground) {
    auto router = std::make_shared<LocalPurchaseRouter>(Passkey{}, std::move(services), std::move(productInfos),
                                                        std::move(onReadyPurchase), std::move(onReadyFailed),
                                                        std::move(onPurchaseDoneInBackground));
    router->ready();
    return router;
}

LocalPurchaseRouter::LocalPurchaseRouter(Passkey, LocalPurchaseRouterServices services_,
                                         std::vector<ProductInfo> productInfos, ReadyCallback onReadyPurchase,
                                         ReadyFailedCallback onReadyFailed,
                                         PurchasedInBackground onPurchaseDoneInBackground)
    : services(std::move(services_)),
      readyPurchase(std::move(onReadyPurchase)),
      failedToReady(std::move(onReadyFailed)),
      purchasedInBackground(std::move(onPurchaseDoneInBackground)),
      verifiedProducts(std::move(productInfos)) {}

// Registers each product under its own id and gives the store's id for it separately. For example,
// productId "1000_gold_coins" with platformProductId "1000_gold_coins_iOS" is looked up here by
// the first, while the second is the id tied to storeKind.
void LocalPurchaseRouter::ready() {
    routerState = RouterState::LoadingStore;
    auto builder = store::ConfigurationBuilder::Instance(store::StandardPurchasingModule::Instance());
    // Products not available to this player are registered too; PurchaseAsync is where that flag
    // is checked.
    for (const auto& productInfo : verifiedProducts) {
        builder.AddProduct(productInfo.productId, store::ProductType::Consumable,
                           store::StoreSpecificIds{{storeKind, productInfo.platformProductId}});
    }
    // Initialize receives a shared_ptr to this router as the listener. When offline the store is
    // not called at all, so the failure is reported directly.
    if (services.network.IsReachable()) {
        services.store.Initialize(shared_from_this(), builder);
    } else if (failedToReady) {
        failedToReady(PurchaseError::Offline, kOffline);
    }
}

// The controller and the state are set before the callback, so readyPurchase may already call
// PurchaseAsync.
void LocalPurchaseRouter::OnInitialized(std::shared_ptr<store::IStoreController> storeController,
                                        store::IExtensionProvider&) {
    controller = std::move(storeController);
    routerState = RouterState::PurchaseReady;
    if (readyPurchase) readyPurchase();
}

void LocalPurchaseRouter::OnInitializeFailed(store::InitializationFailureReason reason) {
    routerState = RouterState::FailedToLoadStore;
    // Stays in place for a reason the switch does not list, so failedToReady still gets a defined
    // error.
    PurchaseError error = PurchaseError::UnknownError;
    switch (reason) {
    case store::InitializationFailureReason::PurchasingUnavailable:
        error = PurchaseError::StoreIAP_Initialize_PurchasingUnavailable;
        break;
    case store::InitializationFailureReason::NoProductsAvailable:
        error = PurchaseError::StoreIAP_Initialize_NoProductsAvailable;
        break;
    case store::InitializationFailureReason::AppNotKnown: error = PurchaseError::StoreIAP_Initialize_AppNowKnown; break;
    }
    std::string text(detail::StoreInitializeFailureText(reason));
    // An unnamed reason still ends readying: unreported, it would never end.
    if (text.empty()) text = "The store could not be initialized. reason:" + store::ToString(reason);
    if (failedToReady) failedToReady(error, text);
}

// Both out parameters are written on every path, so callers need not reset them. Purchasing gets
// its own error because waiting helps there; other states are named in the text, as in "state
// is:LoadingStore" with UnknownError.
bool LocalPurchaseRouter::IsPurchaseReady(PurchaseError& error, std::string& notReadyReason) const {
    switch (routerState) {
    case RouterState::PurchaseReady:
        error = PurchaseError::None;
        notReadyReason.clear();
        return true;
    case RouterState::Purchasing:
        error = PurchaseError::AlreadyPurchasing;
        notReadyReason = "purchasing another product now. wait then retry.";
        return false;
    default:
        error = PurchaseError::UnknownError;
        notReadyReason = "state is:" + StateText(routerState);
        return false;
    }
}

// Checks run from the network through the router state and the product list to the store's own
// product. A refusal calls purchaseFailed before this method returns and starts nothing with the
// store. Being offline is tested first, so it is reported even while another purchase runs.
void LocalPurchaseRouter::PurchaseAsync(const std::string& purchaseId, const std::string& productId,
                                        PurchaseSucceededCallback purchaseSucceeded,
                                        PurchaseFailedCallback purchaseFailed) {
    // Captures purchaseFailed by reference, so it is usable only until that callback is moved into
    // callbacks below.
    const auto fail = [&](PurchaseError error, const std::string& reason) {
        if (purchaseFailed) purchaseFailed(purchaseId, error, reason);
    };
    if (!services.network.IsReachable()) {
        fail(PurchaseError::Offline, kOffline);
        return;
    }
    PurchaseError notReady = PurchaseError::None;
    std::string notReadyReason;
    if (!IsPurchaseReady(notReady, notReadyReason)) {
        fail(notReady, notReadyReason);
        return;
    }
    // The id must be in the list and its flag must be set. An entry such as "10000_gold_coins"
    // with the flag false is refused here although the store was told about it.
    bool listed = false;
    for (const auto& product : verifiedProducts)
        if (product.productId == productId && product.isAvailableToThisPlayer) listed = true;
    if (!listed) {
        fail(PurchaseError::UnavailableProduct, "this product is not available.");
        return;
    }
    // A missing controller is treated like a product the store does not know, which avoids
    // dereferencing null.
    auto product = controller ? controller->Products().WithID(productId) : nullptr;
    if (!product) {
        // Every purchase ends through one of its callbacks, this one too.
        fail(PurchaseError::UnavailableProduct, "the store does not know this product. productId:" + productId);
        return;
    }
    // This flag comes from the store and is independent of isAvailableToThisPlayer, so a listed
    // product can still be refused.
    if (!product->availableToPurchase) {
        routerState = RouterState::PurchaseReady;
        fail(PurchaseError::UnavailableProduct, "selected product is not available.");
        return;
    }
    // State and callbacks are set before InitiatePurchase: a listener call arriving earlier would
    // be matched against the previous purchase.
    routerState = RouterState::Purchasing;
    callbacks = Callbacks(product, purchaseId, "", std::move(purchaseSucceeded), std::move(purchaseFailed));
    controller->InitiatePurchase(product, "");
}

// Reduces the validator's result to three verdicts. Invalid means the receipt was checked and
// rejected; Unchecked means no judgement was reached. ProcessPurchase depends on the difference,
// since it closes an Invalid transaction but keeps an Unchecked one.
LocalPurchaseRouter::ReceiptVerdict LocalPurchaseRouter::ValidateReceipt(const store::PurchaseEventArgs& e) const {
    const store::CrossPlatformValidator validator(services.storePublicKeyPem, services.bundleIdentifier);
    const auto result = validator.Validate(e.purchasedProduct.receipt);
    switch (result.outcome) {
    case store::ReceiptValidation::Outcome::Valid: return ReceiptVerdict::Valid;
    case store::ReceiptValidation::Outcome::SecurityError:
        Log::Warning("LocalPurchaseRouter receipt invalid: " + result.reason);
        return ReceiptVerdict::Invalid;
    // Leaves the switch for the shared error path below, where an outcome outside the enum would
    // end up as well.
    case store::ReceiptValidation::Outcome::OtherError: break;
    }
    Log::Error("LocalPurchaseRouter receipt not checked: " + result.reason);
    return ReceiptVerdict::Unchecked;
}

// Complete lets the store close the transaction; Pending makes it keep the transaction. Valid and
// Invalid receipts both end in Complete, Unchecked ones in Pending, whether or not the transaction
// belongs to the running purchase. What differs is who is told: the purchase's own actions, or
// purchasedInBackground.
store::PurchaseProcessingResult LocalPurchaseRouter::ProcessPurchase(const store::PurchaseEventArgs& e) {
    const store::Product& delivered = e.purchasedProduct;
    // Before the first purchase callbacks.p is null, so everything delivered counts as background.
    // callbacks is not cleared when a purchase ends, so this can also match the last finished one.
    const bool current = callbacks.p && delivered.transactionID == callbacks.p->transactionID;
    // The transaction matches but no purchase is running, for instance because it has already
    // ended. It is reported as failed and kept pending without its receipt being validated.
    if (current && routerState != RouterState::Purchasing) {
        callbacks.purchaseFailed(PurchaseError::UnknownError,
                                 "failed to deploy purchased item case 3. state:" + StateText(routerState));
        return store::PurchaseProcessingResult::Pending;
    }
    const ReceiptVerdict verdict = ValidateReceipt(e);
    if (current) {
        // Taken before the state is reset, so the failure messages name the state in which the
        // receipt arrived, "Purchasing".
        const std::string stateText = StateText(routerState);
        routerState = RouterState::PurchaseReady;
        switch (verdict) {
        case ReceiptVerdict::Valid: callbacks.purchaseSucceeded(); break;
        // Leaves the switch and reaches Complete, so the store does not keep a transaction with a
        // rejected receipt.
        case ReceiptVerdict::Invalid:
            callbacks.purchaseFailed(PurchaseError::InvalidReceipt, "receipt validation failed. state:" + stateText);
            break;
        case ReceiptVerdict::Unchecked:
            // Paid, but not checkable now: the store keeps it and delivers it again.
            callbacks.purchaseFailed(PurchaseError::UnknownError,
                                     "receipt validation could not run. state:" + stateText);
            return store::PurchaseProcessingResult::Pending;
        }
        return store::PurchaseProcessingResult::Complete;
    }
    // Background transactions have no purchase id, so a valid one is announced by its product id.
    // An invalid one is closed with no callback, leaving only the warning logged by
    // ValidateReceipt.
    switch (verdict) {
    case ReceiptVerdict::Valid:
        if (purchasedInBackground) purchasedInBackground(delivered.definition.id);
        break;
    case ReceiptVerdict::Invalid: break;
    case ReceiptVerdict::Unchecked: return store::PurchaseProcessingResult::Pending;
    }
    return store::PurchaseProcessingResult::Complete;
}

// Failures of transactions other than the one in callbacks are ignored. The null and empty tests
// come first because the comparison dereferences both products.
void LocalPurchaseRouter::OnPurchaseFailed(const std::optional<store::Product>& product,
                                           store::PurchaseFailureReason reason) {
    if (!callbacks.p || !product || product->transactionID != callbacks.p->transactionID) return;
    const PurchaseError error = detail::MapStorePurchaseFailure(
        reason, PurchaseError::StoreIAP_Purchase_PurchasingUnavailable, PurchaseError::StoreIAP_Purchase_Unknown);
    const std::string text(detail::StorePurchaseFailureText(reason));
    if (routerState == RouterState::Purchasing) {
        callbacks.purchaseFailed(error, text);
        routerState = RouterState::PurchaseReady;
        return;
    }
    // Reached when the failure matches the last purchase but none is running. The state is left as
    // it is, and the failure still goes to that purchase's callback.
    Log::Error("ここにくるケースを見切れていない2。");
    callbacks.purchaseFailed(error, text);
}

// Returns views of string literals, which stay valid for the whole run. The switch has no default,
// so a compiler can warn when a new enumerator lacks a case; the final return covers values
// outside the enum.
std::string_view ToString(LocalPurchaseRouter::RouterState state) {
    using S = LocalPurchaseRouter::RouterState;
    switch (state) {
    case S::None: return "None";
    case S::LoadingStore: return "LoadingStore";
    case S::FailedToLoadStore: return "FailedToLoadStore";
    case S::PurchaseReady: return "PurchaseReady";
    case S::Purchasing: return "Purchasing";
    }
    return "None";
}

// Follows the same pattern as the state version, except that a value outside the enum reads as
// "UnknownError" and not "None", so it is not mistaken for success.
std::string_view ToString(LocalPurchaseRouter::PurchaseError error) {
    using E = LocalPurchaseRouter::PurchaseError;
    switch (error) {
    case E::None: return "None";
    case E::Offline: return "Offline";
    case E::UnavailableProduct: return "UnavailableProduct";
    case E::AlreadyPurchasing: return "AlreadyPurchasing";
    case E::InvalidReceipt: return "InvalidReceipt";
    case E::StoreIAP_Initialize_AppNowKnown: return "StoreIAP_Initialize_AppNowKnown";
    case E::StoreIAP_Initialize_NoProductsAvailable: return "StoreIAP_Initialize_NoProductsAvailable";
    case E::StoreIAP_Initialize_PurchasingUnavailable: return "StoreIAP_Initialize_PurchasingUnavailable";
    case E::StoreIAP_Purchase_PurchasingUnavailable: return "StoreIAP_Purchase_PurchasingUnavailable";
    case E::StoreIAP_Purchase_ExistingPurchasePending: return "StoreIAP_Purchase_ExistingPurchasePending";
    case E::StoreIAP_Purchase_ProductUnavailable: return "StoreIAP_Purchase_ProductUnavailable";
    case E::StoreIAP_Purchase_SignatureInvalid: return "StoreIAP_Purchase_SignatureInvalid";
    case E::StoreIAP_Purchase_UserCancelled: return "StoreIAP_Purchase_UserCancelled";
    case E::StoreIAP_Purchase_PaymentDeclined: return "StoreIAP_Purchase_PaymentDeclined";
    case E::StoreIAP_Purchase_DuplicateTransaction: return "StoreIAP_Purchase_DuplicateTransaction";
    case E::StoreIAP_Purchase_Unknown: return "StoreIAP_Purchase_Unknown";
    case E::UnknownError: return "UnknownError";
    }
    return "UnknownError";
}

}  // namespace VelderFramework
