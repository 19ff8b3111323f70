/*
 * Forwards each call to Velder's static operations and keeps no state, so every instance shares
 * the same viewer id and readiness. Only the failure path converts anything.
 */
#include "shell/purchase_velder/velder_purchase_service.h"

#include "framework/core/velder/velder.h"
#include "framework/purchase/settings/purchase_settings.h"

namespace mirlo {

void VelderPurchaseService::SetViewerId(const std::optional<std::string>& viewerId) {
    VelderFramework::PurchaseSettings::viewerId = viewerId;
}

void VelderPurchaseService::Reload() { VelderFramework::Velder::Purchase_DEBUG_Reload(); }

bool VelderPurchaseService::IsReady() const { return VelderFramework::Velder::Purchase_IsReady(); }

void VelderPurchaseService::Purchase(const std::string& purchaseId, const std::string& productId, Done done,
                                     Failed failed) {
    // The success handler passes through unchanged; the failure handler is wrapped to turn the
    // framework's error codes into PurchaseErrorCodes.
    VelderFramework::Velder::Purchase(
        purchaseId, productId, std::move(done),
        [failed = std::move(failed)](const std::string& id, VelderFramework::ErrorCodes codes, const std::string& reason,
                                     VelderFramework::VelderStatus status) {
            // Calling an empty std::function throws, so a missing failure handler is skipped.
            if (failed)
                failed(id, PurchaseErrorCodes{std::string(VelderFramework::ToString(codes.purchaseErrorCode)),
                                              codes.httpErrorCode},
                       reason, status);
        });
}

}  // namespace mirlo
