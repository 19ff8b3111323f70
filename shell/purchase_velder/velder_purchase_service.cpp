#include "shell/purchase_velder/velder_purchase_service.h"

#include "framework/core/velder/velder.h"
#include "framework/purchase/settings/purchase_settings.h"
#include "platform/log/log.h"

namespace mirlo {

void VelderPurchaseService::SetViewerId(const std::optional<std::string>& viewerId) {
    VelderFramework::PurchaseSettings::viewerId = viewerId;
}

void VelderPurchaseService::Reload() {
    if (!VelderFramework::Velder::velder) platform::Log::Warning("Velder is null. Purchase_DEBUG_Reload needs Velder.EntryPoint first.");
}

bool VelderPurchaseService::IsReady() const { return false; }

void VelderPurchaseService::Purchase(const std::string& purchaseId, const std::string& /*productId*/, Done /*done*/,
                                     Failed failed) {
    // Never called while IsReady() is false; answer once all the same.
    if (failed) failed(purchaseId, {"NotReady", -1}, "the purchase feature is not available", {});
}

}  // namespace mirlo
