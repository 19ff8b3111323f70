#pragma once

#include <memory>
#include <string>

#include "platform/platform_export.h"
#include "platform/store/product_collection.h"

namespace platform::store {

// The handle of an initialised store.
//
// InitiatePurchase starts a purchase; its outcome reaches the listener that
// initialised this controller later, on the main thread: ProcessPurchase when
// it completes, OnPurchaseFailed when it fails. The store gives the purchase
// its transaction id at once (the product's `transactionID`), so a failure
// and a later completion of the same purchase carry the same id.
// ConfirmPendingPurchase finishes a completed transaction that the listener
// kept pending; confirming an unknown or finished transaction does nothing.
class VELDER_PLATFORM_EXPORT IStoreController {
public:
    virtual ~IStoreController() = default;

    virtual const ProductCollection& Products() const = 0;
    virtual void InitiatePurchase(const std::shared_ptr<Product>& product, const std::string& payload) = 0;
    virtual void ConfirmPendingPurchase(const Product& product) = 0;
};

}  // namespace platform::store
