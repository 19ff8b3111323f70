/*
 * Runs a purchase as a coroutine and reports its outcome through handlers that may run after the
 * coroutine has ended. What the success handler needs is therefore copied into a shared record,
 * and the loader is reached through a weak pointer.
 */
#include "shell/purchase/purchase_bridge.h"

#include "platform/device/guid.h"
#include "platform/log/log.h"
#include "shell/purchase/finish_url.h"

namespace mirlo {

// Read-only once made; the success handler's shared pointer keeps it alive until the outcome
// arrives.
struct PurchaseBridge::Record {
    std::string productId;
    std::optional<std::string> viewerId;
    std::string paymentId;
    std::string finishUrl;
};

PurchaseBridge::PurchaseBridge(PurchaseService& service, std::string baseUrl, LoadUrl loadUrl)
    : service_(&service), baseUrl_(std::move(baseUrl)), loadUrl_(std::make_shared<LoadUrl>(std::move(loadUrl))) {}

PurchaseBridge::~PurchaseBridge() = default;

// Parameters are taken by value because the coroutine frame must own them across the yields. The
// bridge must outlive a running task, which reads its members after each wait.
platform::FrameTask PurchaseBridge::ExecPurchase(std::optional<std::string> productId,
                                                 std::optional<std::string> viewerId, std::string paymentId,
                                                 std::string finishUrl) {
    service_->SetViewerId(viewerId);
    service_->Reload();
    while (!service_->IsReady()) co_yield platform::NextFrame{};

    const std::string purchaseId = PURCHASE_ID_PREFIX + platform::NewGuid();
    // Without a product nothing is requested, though the viewer id is set and the reload has run.
    if (productId) {
        auto record = std::make_shared<const Record>(Record{*productId, viewerId, paymentId, finishUrl});
        // Captures copies instead of `this`, so the handler can run after the bridge is gone.
        auto done = [record, baseUrl = baseUrl_, load = std::weak_ptr<LoadUrl>(loadUrl_)](const std::string& pId) {
            platform::Log::Info("ExecPurchase succeeded to purchase. id:" + pId);
            const std::string url = baseUrl + PurchaseFinishPath(record->finishUrl, pId, record->productId,
                                                                 record->paymentId, record->viewerId);
            // The lock fails once the bridge has dropped its loader, and the page load is skipped.
            if (auto loadUrl = load.lock()) (*loadUrl)(url);
        };
        service_->Purchase(purchaseId, *productId, std::move(done), &PurchaseBridge::onFailed);
    }
    co_yield platform::NextFrame{};
}

void PurchaseBridge::onFailed(const std::string& purchaseId, const PurchaseErrorCodes& err, const std::string& reason,
                              const VelderFramework::VelderStatus& status) {
    // Authentication is tested first, so it decides the message when both flags are set.
    if (status.isAuthFailed) {
        platform::Log::Error("ExecPurchase failed to auth.");
    } else if (status.inMaintenance) {
        platform::Log::Error("ExecPurchase failed, service is under maintenance.");
    } else {
        platform::Log::Error("ExecPurchase failed to purchase, id:" + purchaseId + " err:" + err.ToString() +
                             " reason:" + reason);
    }
}

}  // namespace mirlo
