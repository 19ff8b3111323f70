// The purchase feature of the framework object: a fresh purchase router at
// every readying, wired to the framework's HTTP handling, and the static
// purchase operations of the application.
#include "framework/core/velder/velder.h"
#include "platform/engine/engine.h"
#include "platform/log/log.h"

namespace VelderFramework {

void Velder::ReloadPurchasability() {
    purchaseState = PurchaseFeatureState::Loading;
    purchaseErrorStatus = VelderStatus{};
    if (!services.store || !services.network) {
        platform::Log::Warning("PurchaseRouter needs an in-app purchase service; purchasing stays Loading.");
        return;
    }

    // Purchase requests carry what the framework's request-header delegate adds
    // and pass its response handling, read when each request runs.
    HttpRequestHeaderDelegate headerDelegate = [this](const std::string& method, const std::string& url,
                                                      RequestHeaders header, const HttpData& data) {
        return httpRequestHeaderDelegate ? httpRequestHeaderDelegate(method, url, std::move(header), data) : header;
    };
    HttpResponseHandlingDelegate responseDelegate =
        [this](const std::string& connectionId, const ResponseHeaders& responseHeader, int httpCode, const HttpData& data,
               const std::string& errorReason, HandlingSucceeded succeeded, HandlingFailed failed) {
            HandlingFailed remember = [failed = std::move(failed)](const std::string& id, int code,
                                                                   const std::string& reason, VelderStatus status) {
                if (status.inMaintenance || status.isAuthFailed) purchaseErrorStatus = status;
                failed(id, code, reason, status);
            };
            if (httpResponseHandlingDelegate)
                httpResponseHandlingDelegate(connectionId, responseHeader, httpCode, data, errorReason,
                                             std::move(succeeded), std::move(remember));
            else
                HttpResponseHandling(connectionId, responseHeader, httpCode, data, errorReason, std::move(succeeded),
                                     std::move(remember));
        };

    PurchaseRouterServices routerServices{services.engine.GetClock(), services.http, *services.store, *services.network,
                                          services.deviceUniqueIdentifier, services.settings.serverUrl};
    // The ready and failure reports are bound to the framework, not to a
    // router: a dropped router that reports late still sets the state.
    _purchaseRouter = PurchaseRouter::Create(
        routerServices, [this](platform::FrameTask task) { mainthreadDispatcher->Commit(std::move(task)); },
        [this](const std::string& body) { return OnLoadProductsResponse(body); },
        [this](const std::string& productId) { return OnTicketRequest(productId); },
        [this](const std::string& ticketData) { return OnTicketResponse(ticketData); },
        [this] {
            platform::Log::Warning("PurchaseRouter OnPurchaseReady ");
            purchaseState = PurchaseFeatureState::Ready;
            OnPurchaseReady();
        },
        [this](PurchaseRouter::PurchaseReadyError err, int code, const std::string& reason) {
            platform::Log::Warning("PurchaseRouter err=" + std::string(ToString(err)));
            platform::Log::Warning("PurchaseRouter code=" + std::to_string(code));
            platform::Log::Warning("PurchaseRouter reason=" + reason);
            purchaseState = PurchaseFeatureState::ReadyFailed;
            mainthreadDispatcher->Commit(OnPurchaseReadyFailed(err, code, reason, purchaseErrorStatus));
        },
        [this](const std::string& body) { onPaidPurchaseDoneInBackground(body); }, std::move(headerDelegate),
        std::move(responseDelegate));
}

bool Velder::Purchase_IsReady() {
    Velder* self = velder.get();
    return self && Auth_IsAuthenticated() && self->purchaseState == PurchaseFeatureState::Ready &&
           self->_purchaseRouter && self->_purchaseRouter->IsPurchaseReady();
}

std::vector<ProductInfo> Velder::Purchase_ProductInfos() {
    if (!Purchase_IsReady()) return {};
    return velder->_purchaseRouter->ProductInfos().value_or(std::vector<ProductInfo>{});
}

bool Velder::Purchase_NeedAttemptReadyPurchase() {
    return velder && velder->purchaseState == PurchaseFeatureState::ReadyFailed;
}

void Velder::Purchase_AttemptReadyPurcase() {
    if (Purchase_NeedAttemptReadyPurchase()) velder->ReloadPurchasability();
}

void Velder::Purchase(const std::string& purchaseId, const std::string& productId, PurchaseDone done,
                      PurchaseFailed failed) {
    Velder* self = velder.get();
    if (!self) return platform::Log::Warning("not yet. 1");
    if (!Auth_IsAuthenticated()) return platform::Log::Warning("not yet. 2");
    if (self->purchaseState != PurchaseFeatureState::Ready)
        return platform::Log::Warning("not yet. 3 velder.purchaseState=" + std::string(ToString(self->purchaseState)));
    if (!self->_purchaseRouter || !self->_purchaseRouter->IsPurchaseReady()) return platform::Log::Warning("not yet. 4");

    purchaseErrorStatus = VelderStatus{};
    PurchaseRouter::PurchaseFailed wrapper = [failed = std::move(failed)](const std::string& id,
                                                                          PurchaseRouter::PurchaseError error, int code,
                                                                          const std::string& reason) {
        if (failed) failed(id, ErrorCodes(error, code), reason, purchaseErrorStatus);
    };
    self->mainthreadDispatcher->Commit(
        self->_purchaseRouter->PurchaseAsync(purchaseId, productId, std::move(done), std::move(wrapper)));
}

void Velder::Purchase_DEBUG_Shutdown() {
    if (velder) velder->_purchaseRouter.reset();
}

void Velder::Purchase_DEBUG_Reload() {
    if (velder) velder->ReloadPurchasability();
}

std::optional<std::vector<ProductInfo>> Velder::OnLoadProductsResponse(const std::string& responseData) {
    return ParseProductInfos(responseData);
}

std::string Velder::OnTicketRequest(const std::string& choosedProductId) { return choosedProductId; }

std::string Velder::OnTicketResponse(const std::string& ticketData) { return ticketData; }

platform::FrameTask Velder::OnPurchaseReadyFailed(PurchaseRouter::PurchaseReadyError, int, const std::string&,
                                                  VelderStatus) {
    co_return;
}

void Velder::onPaidPurchaseDoneInBackground(const std::string&) {}

}  // namespace VelderFramework
