/*
 * Forwards purchase calls to the store core, locking the weak reference so that the core lives
 * until the call returns. A purchase carries the session id, while a confirmation is matched by
 * transaction id alone.
 */
#include "platform/store/detail/local_store_controller.h"

#include "platform/log/log.h"
#include "platform/store/detail/local_store_core.h"

namespace platform::store::detail {

void LocalStoreController::InitiatePurchase(const std::shared_ptr<Product>& product, const std::string& payload) {
    if (auto core = core_.lock())
        core->InitiatePurchase(sessionId_, product, payload);
    else
        Log::Warning("store: purchase started on a store that is gone");
}

void LocalStoreController::ConfirmPendingPurchase(const Product& product) {
    if (auto core = core_.lock())
        core->ConfirmPendingPurchase(product);
    else
        Log::Warning("store: confirmation on a store that is gone: " + product.transactionID);
}

}  // namespace platform::store::detail
