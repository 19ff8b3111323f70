// The purchase feature of the framework object: a fresh purchase router at
// every readying, wired to the framework's HTTP handling, and the static
// purchase operations of the application.
#include "framework/core/velder/velder.h"
#include "platform/engine/engine.h"
#include "platform/log/log.h"

namespace VelderFramework {

// Both fields are reset before a router is created, so a report from the new router is not
// overwritten. When the store or network is missing, an older router may stay in place, but the
// Loading state alone makes Purchase and Purchase_IsReady refuse.
void Velder::ReloadPurchasability() {
    purchaseState = PurchaseFeatureState::Loading;
    purchaseErrorStatus = VelderStatus{};
    if (!services.store || !services.network) {
        platform::Log::Warning("PurchaseRouter needs an in-app purchase service; purchasing stays Loading.");
        return;
    }

    // Purchase requests carry what the framework's request-header delegate adds
    // and pass its response handling, read when each request runs.
    std::weak_ptr<void> alive = lifetime;
    // The weak pointer does not prolong the framework's life. It is tested first because
    // httpRequestHeaderDelegate is read through this; with no framework or no delegate the header
    // goes back unchanged.
    HttpRequestHeaderDelegate headerDelegate = [this, alive](const std::string& method, const std::string& url,
                                                             RequestHeaders header, const HttpData& data) {
        if (alive.expired() || !httpRequestHeaderDelegate) return header;
        return httpRequestHeaderDelegate(method, url, std::move(header), data);
    };
    HttpResponseHandlingDelegate responseDelegate =
        [this, alive](const std::string& connectionId, const ResponseHeaders& responseHeader, int httpCode, const HttpData& data,
               const std::string& errorReason, HandlingSucceeded succeeded, HandlingFailed failed) {
            // The request still gets an answer through its failure callback, so whoever waits on
            // it is not left hanging.
            if (alive.expired()) return failed(connectionId, httpCode, "Velder is null.", VelderStatus{});
            // Wraps the failure callback to record a maintenance or authentication status before
            // passing it on, because the router's later reports carry no VelderStatus. Other
            // failures leave the recorded value alone. The lambda captures no this:
            // purchaseErrorStatus is static, as the static Purchase also shows.
            HandlingFailed remember = [failed = std::move(failed)](const std::string& id, int code,
                                                                   const std::string& reason, VelderStatus status) {
                if (status.inMaintenance || status.isAuthFailed) purchaseErrorStatus = status;
                failed(id, code, reason, status);
            };
            // Either handler receives remember in place of the original callback, so the status is
            // recorded whichever one runs.
            if (httpResponseHandlingDelegate)
                httpResponseHandlingDelegate(connectionId, responseHeader, httpCode, data, errorReason,
                                             std::move(succeeded), std::move(remember));
            else
                HttpResponseHandling(connectionId, responseHeader, httpCode, data, errorReason, std::move(succeeded),
                                     std::move(remember));
        };

    // The store may keep a router (and so these callbacks) beyond this
    // object's life; a callback of a released framework does nothing.
    PurchaseRouterServices routerServices{services.engine.GetClock(), services.http, *services.store, *services.network,
                                          services.deviceUniqueIdentifier, services.settings.serverUrl};
    // The ready and failure reports are bound to the framework, not to a
    // router: a dropped router that reports late still sets the state.
    _purchaseRouter = PurchaseRouter::Create(
        routerServices,
        [this, alive](platform::FrameTask task) {
            // Tasks of a router that outlives the framework are dropped here, since the dispatcher
            // is reached through this.
            if (!alive.expired()) mainthreadDispatcher->Commit(std::move(task));
        },
        [this, alive](const std::string& body) {
            return alive.expired() ? std::nullopt : OnLoadProductsResponse(body);
        },
        [this, alive](const std::string& productId) { return alive.expired() ? productId : OnTicketRequest(productId); },
        [this, alive](const std::string& ticketData) {
            return alive.expired() ? ticketData : OnTicketResponse(ticketData);
        },
        [this, alive] {
            if (alive.expired()) return;
            platform::Log::Warning("PurchaseRouter OnPurchaseReady ");
            // Set before the hook is called, so code in OnPurchaseReady that looks at the state
            // already finds Ready.
            purchaseState = PurchaseFeatureState::Ready;
            OnPurchaseReady();
        },
        [this, alive](PurchaseRouter::PurchaseReadyError err, int code, const std::string& reason) {
            if (alive.expired()) return;
            platform::Log::Warning("PurchaseRouter err=" + std::string(ToString(err)));
            platform::Log::Warning("PurchaseRouter code=" + std::to_string(code));
            platform::Log::Warning("PurchaseRouter reason=" + reason);
            purchaseState = PurchaseFeatureState::ReadyFailed;
            // The router reports only err, code and reason; the status comes from what the
            // response delegate recorded since the last reset. ReadyFailed is already set, so
            // Purchase_NeedAttemptReadyPurchase answers true by the time the task runs.
            mainthreadDispatcher->Commit(OnPurchaseReadyFailed(err, code, reason, purchaseErrorStatus));
        },
        [this, alive](const std::string& body) {
            if (!alive.expired()) onPaidPurchaseDoneInBackground(body);
        },
        std::move(headerDelegate),
        std::move(responseDelegate));
}

// The state and the router are tested separately because they can disagree: after
// Purchase_DEBUG_Shutdown the state may still be Ready while the router is null.
bool Velder::Purchase_IsReady() {
    Velder* self = velder.get();
    return self && Auth_IsAuthenticated() && self->purchaseState == PurchaseFeatureState::Ready &&
           self->_purchaseRouter && self->_purchaseRouter->IsPurchaseReady();
}

// An empty list can mean either that purchasing is not ready or that the router has no products to
// give; Purchase_IsReady tells the two apart.
std::vector<ProductInfo> Velder::Purchase_ProductInfos() {
    if (!Purchase_IsReady()) return {};
    return velder->_purchaseRouter->ProductInfos().value_or(std::vector<ProductInfo>{});
}

// Loading does not count as a need to retry, so this stays false while a router is still loading
// or when no store is present.
bool Velder::Purchase_NeedAttemptReadyPurchase() {
    return velder && velder->purchaseState == PurchaseFeatureState::ReadyFailed;
}

// Reloading moves the state to Loading at once, so a second call before the next failure report
// does nothing.
void Velder::Purchase_AttemptReadyPurcase() {
    if (Purchase_NeedAttemptReadyPurchase()) velder->ReloadPurchasability();
}

// A call refused by these guards is only logged: neither done nor failed runs. Purchase_IsReady
// covers the same conditions except IsRunning, which is checked only here.
void Velder::Purchase(const std::string& purchaseId, const std::string& productId, PurchaseDone done,
                      PurchaseFailed failed) {
    Velder* self = velder.get();
    if (!self) return platform::Log::Warning("not yet. 1");
    if (!self->IsRunning()) return platform::Log::Warning("Velder is shut down. Purchase needs a running framework.");
    if (!Auth_IsAuthenticated()) return platform::Log::Warning("not yet. 2");
    if (self->purchaseState != PurchaseFeatureState::Ready)
        return platform::Log::Warning("not yet. 3 velder.purchaseState=" + std::string(ToString(self->purchaseState)));
    if (!self->_purchaseRouter || !self->_purchaseRouter->IsPurchaseReady()) return platform::Log::Warning("not yet. 4");

    // Cleared so that a maintenance status left by an earlier request is not reported with this
    // purchase's failure.
    purchaseErrorStatus = VelderStatus{};
    PurchaseRouter::PurchaseFailed wrapper = [failed = std::move(failed)](const std::string& id,
                                                                          PurchaseRouter::PurchaseError error, int code,
                                                                          const std::string& reason) {
        // The status is read when the failure arrives, not when the wrapper is made, so it
        // includes what the response delegate recorded meanwhile. An empty failed callback is
        // allowed.
        if (failed) failed(id, ErrorCodes(error, code), reason, purchaseErrorStatus);
    };
    self->mainthreadDispatcher->Commit(
        self->_purchaseRouter->PurchaseAsync(purchaseId, productId, std::move(done), std::move(wrapper)));
}

// Only the router goes; purchaseState keeps its value, so a Ready framework does not ask for a
// retry afterwards. Purchase_DEBUG_Reload makes a new router.
void Velder::Purchase_DEBUG_Shutdown() {
    if (velder) velder->_purchaseRouter.reset();
}

// Unlike Purchase_AttemptReadyPurcase, this reloads from whatever state the feature is in, Ready
// and Loading included.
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
    // The co_return makes this a coroutine, so the caller gets a task it can commit even though
    // there is nothing to do.
    co_return;
}

void Velder::onPaidPurchaseDoneInBackground(const std::string&) {}

}  // namespace VelderFramework
