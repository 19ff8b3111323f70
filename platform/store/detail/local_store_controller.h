#pragma once

#include <memory>

#include "platform/store/store_controller.h"

namespace platform::store::detail {

class LocalStoreCore;

// The controller one initialisation of the local store hands out. It refers
// to the store weakly: once the store is gone, its calls do nothing.
class LocalStoreController final : public IStoreController {
public:
    LocalStoreController(std::weak_ptr<LocalStoreCore> core, int sessionId, ProductCollection products)
        : core_(std::move(core)), sessionId_(sessionId), products_(std::move(products)) {}

    const ProductCollection& Products() const override { return products_; }
    void InitiatePurchase(const std::shared_ptr<Product>& product, const std::string& payload) override;
    void ConfirmPendingPurchase(const Product& product) override;

private:
    std::weak_ptr<LocalStoreCore> core_;
    int sessionId_;
    ProductCollection products_;
};

}  // namespace platform::store::detail
