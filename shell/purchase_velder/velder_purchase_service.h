#pragma once

#include <optional>
#include <string>

#include "shell/purchase/purchase_service.h"

namespace mirlo {

// The purchase bridge's service on the framework: Velder's purchase feature
// (Purchase_DEBUG_Reload, Purchase_IsReady, Purchase, PurchaseSettings.viewerId).
//
// The viewer id goes to PurchaseSettings.viewerId; the router's error is
// handed on by its enumerator's name.
class VelderPurchaseService final : public PurchaseService {
public:
    void SetViewerId(const std::optional<std::string>& viewerId) override;
    void Reload() override;
    bool IsReady() const override;
    void Purchase(const std::string& purchaseId, const std::string& productId, Done done, Failed failed) override;
};

}  // namespace mirlo
