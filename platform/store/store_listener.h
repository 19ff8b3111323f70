#pragma once

#include <memory>
#include <optional>

#include "platform/platform_export.h"
#include "platform/store/extension_provider.h"
#include "platform/store/product.h"
#include "platform/store/store_controller.h"
#include "platform/store/store_reasons.h"

namespace platform::store {

// A completed transaction as the store delivers it.
struct VELDER_PLATFORM_EXPORT PurchaseEventArgs {
    Product purchasedProduct;  // snapshot: the transaction's id and its signed receipt
};

// What the app hands the store at initialisation; every call arrives on the
// main thread, from the store's pump. The store keeps the listener alive
// while it may still call it (its newest initialisation, or a purchase of its
// own still running).
class VELDER_PLATFORM_EXPORT IStoreListener {
public:
    virtual ~IStoreListener() = default;

    virtual void OnInitializeFailed(InitializationFailureReason reason) = 0;
    virtual PurchaseProcessingResult ProcessPurchase(const PurchaseEventArgs& e) = 0;
    // `product` is absent when the purchase was started without a product.
    virtual void OnPurchaseFailed(const std::optional<Product>& product, PurchaseFailureReason reason) = 0;
    virtual void OnInitialized(std::shared_ptr<IStoreController> controller, IExtensionProvider& extensions) = 0;
};

}  // namespace platform::store
