#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/framework_export.h"
#include "framework/purchase/product/product_info.h"
#include "framework/purchase/store_only/local_purchase_router_services.h"
#include "platform/store/store_listener.h"

namespace VelderFramework {

// Sells the game's consumable products through the platform store without
// the game server: the product list comes from the creator, every completed
// purchase is checked on the device by validating its store receipt (the
// store's signature and the app's bundle identifier), and the transaction is
// finished with the store at once.
//
// One purchase runs at a time. A valid transaction that does not belong to
// the running purchase is reported as bought in the background; one whose
// receipt is not valid is finished silently. A receipt the validator cannot
// check at all (its key unusable) is never finished: the transaction stays
// with the store, and a running purchase is told it failed.
//
// Every purchase ends through exactly one of its callbacks. The router is
// shared: the store keeps it alive while it may still report to it. Main
// thread only.
class VELDER_FRAMEWORK_EXPORT LocalPurchaseRouter final : public platform::store::IStoreListener,
                                  public std::enable_shared_from_this<LocalPurchaseRouter> {
public:
    enum class RouterState : int {
        None = 0,
        LoadingStore = 1,
        FailedToLoadStore = 2,
        PurchaseReady = 3,
        Purchasing = 4
    };

    enum class PurchaseError : int {
        None = 0,
        Offline = 1,
        UnavailableProduct = 2,
        AlreadyPurchasing = 3,
        InvalidReceipt = 4,
        StoreIAP_Initialize_AppNowKnown = 5,
        StoreIAP_Initialize_NoProductsAvailable = 6,
        StoreIAP_Initialize_PurchasingUnavailable = 7,
        StoreIAP_Purchase_PurchasingUnavailable = 8,
        StoreIAP_Purchase_ExistingPurchasePending = 9,
        StoreIAP_Purchase_ProductUnavailable = 10,
        StoreIAP_Purchase_SignatureInvalid = 11,
        StoreIAP_Purchase_UserCancelled = 12,
        StoreIAP_Purchase_PaymentDeclined = 13,
        StoreIAP_Purchase_DuplicateTransaction = 14,
        StoreIAP_Purchase_Unknown = 15,
        UnknownError = 16,
    };

    // What validating a receipt found.
    enum class ReceiptVerdict { Valid, Invalid, Unchecked };

    using ReadyCallback = std::function<void()>;
    using ReadyFailedCallback = std::function<void(PurchaseError error, const std::string& reason)>;
    using PurchasedInBackground = std::function<void(const std::string& productId)>;
    using PurchaseSucceededCallback = std::function<void(const std::string& purchaseId)>;
    using PurchaseFailedCallback =
        std::function<void(const std::string& purchaseId, PurchaseError error, const std::string& reason)>;

    // The purchase in progress; the actions carry the purchase id to the caller.
    struct Callbacks {
        std::shared_ptr<platform::store::Product> p;
        std::string ticketId;
        std::function<void()> purchaseSucceeded;
        std::function<void(PurchaseError error, const std::string& reason)> purchaseFailed;

        Callbacks();
        Callbacks(std::shared_ptr<platform::store::Product> p, std::string purchaseId, std::string ticketId,
                  PurchaseSucceededCallback purchaseSucceeded, PurchaseFailedCallback purchaseFailed);
    };

    // Makes a router and starts readying at once.
    static std::shared_ptr<LocalPurchaseRouter> Create(LocalPurchaseRouterServices services,
                                                       std::vector<ProductInfo> productInfos,
                                                       ReadyCallback onReadyPurchase, ReadyFailedCallback onReadyFailed,
                                                       PurchasedInBackground onPurchaseDoneInBackground);

    LocalPurchaseRouter(const LocalPurchaseRouter&) = delete;
    LocalPurchaseRouter& operator=(const LocalPurchaseRouter&) = delete;

    bool IsPurchaseReady(PurchaseError& error, std::string& notReadyReason) const;
    // Starts at once; the outcome arrives later through one of the callbacks.
    void PurchaseAsync(const std::string& purchaseId, const std::string& productId,
                       PurchaseSucceededCallback purchaseSucceeded, PurchaseFailedCallback purchaseFailed);
    const std::vector<ProductInfo>& ProductInfos() const { return verifiedProducts; }
    RouterState State() const { return routerState; }
    ReceiptVerdict ValidateReceipt(const platform::store::PurchaseEventArgs& e) const;

    // The store's listener.
    void OnInitializeFailed(platform::store::InitializationFailureReason reason) override;
    platform::store::PurchaseProcessingResult ProcessPurchase(const platform::store::PurchaseEventArgs& e) override;
    void OnPurchaseFailed(const std::optional<platform::store::Product>& product,
                          platform::store::PurchaseFailureReason reason) override;
    void OnInitialized(std::shared_ptr<platform::store::IStoreController> controller,
                       platform::store::IExtensionProvider& extensions) override;

private:
    struct Passkey {};

public:
    LocalPurchaseRouter(Passkey, LocalPurchaseRouterServices services, std::vector<ProductInfo> productInfos,
                        ReadyCallback onReadyPurchase, ReadyFailedCallback onReadyFailed,
                        PurchasedInBackground onPurchaseDoneInBackground);

private:
    void ready();

    LocalPurchaseRouterServices services;
    RouterState routerState = RouterState::None;
    std::string storeKind = "GooglePlay";
    ReadyCallback readyPurchase;
    ReadyFailedCallback failedToReady;
    PurchasedInBackground purchasedInBackground;
    std::vector<ProductInfo> verifiedProducts;
    std::shared_ptr<platform::store::IStoreController> controller;
    Callbacks callbacks;
};

VELDER_FRAMEWORK_EXPORT std::string_view ToString(LocalPurchaseRouter::RouterState state);
VELDER_FRAMEWORK_EXPORT std::string_view ToString(LocalPurchaseRouter::PurchaseError error);

}  // namespace VelderFramework
