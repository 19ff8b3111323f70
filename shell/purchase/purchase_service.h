#pragma once

#include <functional>
#include <optional>
#include <string>

#include "framework/core/types/velder_status.h"
#include "shell/purchase/purchase_error_codes.h"

namespace mirlo {

// What the purchase bridge needs of the framework's purchase feature. The
// application's implementation forwards to Velder's static operations; tests
// use a scripted one.
class PurchaseService {
public:
    using Done = std::function<void(const std::string& purchaseId)>;
    using Failed = std::function<void(const std::string& purchaseId, const PurchaseErrorCodes& err,
                                      const std::string& reason, const VelderFramework::VelderStatus& status)>;

    virtual ~PurchaseService() = default;

    // The viewer id the purchase feature reports to the game server
    // (PurchaseSettings.viewerId); shared by every purchase and the mail change.
    virtual void SetViewerId(const std::optional<std::string>& viewerId) = 0;
    // Velder.Purchase_DEBUG_Reload(): readies purchasing again.
    virtual void Reload() = 0;
    // Velder.Purchase_IsReady().
    virtual bool IsReady() const = 0;
    // Velder.Purchase(): calls exactly one of `done` and `failed`, later, on the main thread.
    virtual void Purchase(const std::string& purchaseId, const std::string& productId, Done done, Failed failed) = 0;
};

}  // namespace mirlo
