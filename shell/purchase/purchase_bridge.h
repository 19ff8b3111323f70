#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/tasks/frame_task.h"
#include "shell/purchase/purchase_service.h"

namespace mirlo {

// The purchase command's work for the main screen.
//
// ExecPurchase is one frame task per "purchase" message, holding that
// purchase's record (product, payment id, finish URL, viewer id, purchase
// id): it sets the viewer id, readies purchasing again, waits for readiness
// one check per frame without limit, then asks for the purchase with the id
// "myPurchaseId_" + a new GUID and ends a frame later. The outcome arrives
// afterwards: success loads the finish page, failure writes one error line
// and loads nothing. Outcomes that arrive after the bridge (the screen) has
// ended only log.
class PurchaseBridge {
public:
    // Loads a full URL into the screen's web view.
    using LoadUrl = std::function<void(const std::string& url)>;

    PurchaseBridge(PurchaseService& service, std::string baseUrl, LoadUrl loadUrl);
    ~PurchaseBridge();
    PurchaseBridge(const PurchaseBridge&) = delete;
    PurchaseBridge& operator=(const PurchaseBridge&) = delete;

    platform::FrameTask ExecPurchase(std::optional<std::string> productId, std::optional<std::string> viewerId,
                                     std::string paymentId, std::string finishUrl);

    static constexpr const char* PURCHASE_ID_PREFIX = "myPurchaseId_";

private:
    struct Record;

    static void onFailed(const std::string& purchaseId, const PurchaseErrorCodes& err, const std::string& reason,
                         const VelderFramework::VelderStatus& status);

    PurchaseService* service_;
    std::string baseUrl_;
    std::shared_ptr<LoadUrl> loadUrl_;  // outcome handlers hold it weakly
};

}  // namespace mirlo
