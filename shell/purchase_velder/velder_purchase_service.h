#pragma once

#include <optional>
#include <string>

#include "shell/purchase/purchase_service.h"

namespace mirlo {

// The purchase bridge's service on the framework: Velder's purchase feature
// (Purchase_DEBUG_Reload, Purchase_IsReady, Purchase, PurchaseSettings.viewerId).
//
// This build's framework has no purchase feature yet: purchasing is never
// ready, so a purchase waits for readiness as on a device that cannot reach
// its store, and the viewer id is kept here until it can be handed over.
class VelderPurchaseService final : public PurchaseService {
public:
    void SetViewerId(const std::optional<std::string>& viewerId) override;
    void Reload() override;
    bool IsReady() const override;
    void Purchase(const std::string& purchaseId, const std::string& productId, Done done, Failed failed) override;

    const std::optional<std::string>& ViewerId() const { return viewerId_; }

private:
    std::optional<std::string> viewerId_;
};

}  // namespace mirlo
