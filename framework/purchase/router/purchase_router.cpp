/*
 * Takes a purchase from product list to confirmed store transaction, as a state machine driven by
 * HTTP answers and store events. Readying fetches the products, registers them with the store and
 * waits for its controller; a purchase then gets a ticket from the server, starts the store
 * purchase and posts the receipt. A transaction is confirmed with the store after the server has
 * accepted its receipt, so an undelivered charge stays pending. routerState admits one purchase at
 * a time, and callbacks describes the one handed to the store. Network steps are coroutine tasks
 * for an executor to run.
 */
#include "framework/purchase/router/purchase_router.h"

#include "framework/purchase/router/detail/request_bodies.h"
#include "framework/purchase/router/detail/store_failure_text.h"
#include "framework/purchase/settings/purchase_settings.h"
#include "platform/device/guid.h"
#include "platform/log/log.h"
#include "platform/store/configuration_builder.h"
#include "platform/store/network_reachability.h"
#include "platform/store/purchasing_service.h"

namespace VelderFramework {

namespace store = platform::store;
using platform::FrameTask;
using platform::Log;

namespace {

constexpr const char* kOffline = "network is offline.";

// The prefix tells the kind of request and the fresh GUID tells two requests of one kind apart, a
// re-sent receipt included.
std::string NewConnectionId(const char* prefix) { return std::string(prefix) + platform::NewGuid(); }

std::string StateText(PurchaseRouter::RouterState state) { return std::string(ToString(state)); }

}  // namespace

// ---- records ----

PurchaseRouter::Callbacks::Callbacks()
    : purchaseSucceeded([] {}), purchaseFailed([](PurchaseError, int, const std::string&) {}) {}

// Binds the purchase id into both callbacks, so the store handlers can report an outcome without
// knowing it. The wrappers test the app's functions for empty, which is why the rest of the router
// calls purchaseSucceeded and purchaseFailed unchecked.
PurchaseRouter::Callbacks::Callbacks(std::shared_ptr<store::Product> p_, std::string purchaseId, std::string ticketId_,
                                     PurchaseSucceeded succeeded, PurchaseFailed failed)
    : p(std::move(p_)),
      ticketId(std::move(ticketId_)),
      purchaseSucceeded([purchaseId, succeeded = std::move(succeeded)] {
          if (succeeded) succeeded(purchaseId);
      }),
      purchaseFailed(
          [purchaseId, failed = std::move(failed)](PurchaseError error, int code, const std::string& reason) {
              if (failed) failed(purchaseId, error, code, reason);
          }) {}

// ---- construction ----

std::shared_ptr<PurchaseRouter> PurchaseRouter::Create(PurchaseRouterServices services, Executor executor,
                                                       LoadProducts onLoadProducts, TicketRequest onTicketRequest,
                                                       TicketResponse onTicketResponse, ReadyCallback onPurchaseReady,
                                                       ReadyFailedCallback onPurchaseReadyFailed,
                                                       CompletedInBackground onPurchaseCompletedInBackground,
                                                       HttpRequestHeaderDelegate httpGetRequestHeaderDeletage,
                                                       HttpResponseHandlingDelegate httpResponseHandlingDelegate) {
    // Construction and readying are two steps because shared_from_this needs a shared_ptr that
    // already owns the object, which is not so inside the constructor. _Ready receives the router
    // as an argument, and its coroutine frame then keeps it alive.
    auto router = std::make_shared<PurchaseRouter>(
        Passkey{}, std::move(services), std::move(executor), std::move(onTicketRequest), std::move(onTicketResponse),
        std::move(onPurchaseCompletedInBackground), std::move(httpGetRequestHeaderDeletage),
        std::move(httpResponseHandlingDelegate));
    router->execute(router->_Ready(router, std::move(onLoadProducts), std::move(onPurchaseReady),
                                   std::move(onPurchaseReadyFailed)));
    return router;
}

// http is built from the member services, as the parameter has been moved from by then; services
// must therefore be declared before http in the class. An empty header or response delegate is
// replaced by the basic one, so request() can call both unchecked.
PurchaseRouter::PurchaseRouter(Passkey, PurchaseRouterServices services_, Executor executor,
                               TicketRequest ticketRequest, TicketResponse ticketResponse,
                               CompletedInBackground completedInBackground, HttpRequestHeaderDelegate headerDelegate,
                               HttpResponseHandlingDelegate responseDelegate)
    : services(std::move(services_)),
      httpRequestHeaderDelegate(headerDelegate ? std::move(headerDelegate)
                                               : HttpRequestHeaderDelegate(BasicRequestHeaderDelegate)),
      httpResponseHandlingDelegate(responseDelegate ? std::move(responseDelegate)
                                                    : HttpResponseHandlingDelegate(BasicResponseHandlingDelegate)),
      onTicketRequest(std::move(ticketRequest)),
      http(services.clock, services.http),
      storeId(platform::NewGuid()),
      enumExecutor(std::move(executor)),
      onTicketResponse(std::move(ticketResponse)),
      onPurchaseCompletedInBackground(std::move(completedInBackground)) {}

// ---- basic delegates ----

RequestHeaders PurchaseRouter::BasicRequestHeaderDelegate(const std::string&, const std::string&,
                                                          RequestHeaders requestHeader, const HttpData&) {
    // The headers go out as they came in, and request() starts from an empty set, so the basic
    // delegate adds none.
    return requestHeader;
}

void PurchaseRouter::BasicResponseHandlingDelegate(const std::string& connectionId, const ResponseHeaders&,
                                                   int httpCode, const HttpData& data, const std::string& errorReason,
                                                   HandlingSucceeded succeeded, HandlingFailed failed) {
    if (200 <= httpCode && httpCode <= 298) {
        if (succeeded) succeeded(connectionId, data);
    } else if (failed) {
        failed(connectionId, httpCode, errorReason, VelderStatus{});
    }
}

// ---- HTTP ----

FrameTask PurchaseRouter::HttpGet(const std::string& connectionId, const std::string& url, HttpSucceeded succeeded,
                                  HttpFailed failed) {
    return request(HttpMethod::Get, connectionId, url, std::string(), std::move(succeeded), std::move(failed));
}

FrameTask PurchaseRouter::HttpPost(const std::string& connectionId, const std::string& url, const std::string& data,
                                   HttpSucceeded succeeded, HttpFailed failed) {
    return request(HttpMethod::Post, connectionId, url, data, std::move(succeeded), std::move(failed));
}

// Common path of GET and POST. The header delegate runs first, then the connection gets two
// handlers that both end in the response delegate, which alone decides between succeeded and
// failed. With the basic delegate, a 404 arriving through onSuccess still ends in failed, with an
// empty reason.
FrameTask PurchaseRouter::request(HttpMethod method, const std::string& connectionId, const std::string& url,
                                  const std::string& data, HttpSucceeded succeeded, HttpFailed failed) {
    const bool isGet = method == HttpMethod::Get;
    RequestHeaders headers = httpRequestHeaderDelegate(isGet ? "GET" : "POST", url, RequestHeaders{}, HttpData(data));

    HandlingSucceeded onHandled = [succeeded = std::move(succeeded)](const std::string& id, const HttpData& body) {
        // A delegate may hand back data that is not text; the caller then gets nullopt, which the
        // router's own handlers read as an empty string.
        const auto* text = std::get_if<std::string>(&body);
        if (succeeded) succeeded(id, text ? std::optional<std::string>(*text) : std::nullopt);
    };
    // The delegate's status is dropped here, since HttpFailed has no place for it.
    HandlingFailed onHandlingFailed = [failed = std::move(failed)](const std::string& id, int code,
                                                                   const std::string& reason, VelderStatus) {
        if (failed) failed(id, code, reason);
    };
    // The delegate and both handlers are captured by copy, because the answer comes after this
    // function has returned and its locals are gone.
    auto onSuccess = [delegate = httpResponseHandlingDelegate, onHandled, onHandlingFailed](
                         const std::string& id, int code, const HTTPConnection::ResponseHeaders& responseHeaders,
                         const std::string& body) {
        delegate(id, responseHeaders, code, HttpData(body), "", onHandled, onHandlingFailed);
    };
    auto onFailure = [delegate = httpResponseHandlingDelegate, onHandled, onHandlingFailed](
                         const std::string& id, int code, const std::string& reason,
                         const HTTPConnection::ResponseHeaders& responseHeaders) {
        // A transport failure goes through the same delegate, with an empty body and the failure's
        // reason, so a custom delegate sees both kinds of outcome.
        delegate(id, responseHeaders, code, HttpData(std::string()), reason, onHandled, onHandlingFailed);
    };
    if (isGet) return http.Get(connectionId, headers, url, onSuccess, onFailure, PurchaseSettings::TIMEOUT_SEC);
    return http.Post(connectionId, headers, url, data, onSuccess, onFailure, PurchaseSettings::TIMEOUT_SEC);
}

// ---- readying ----

FrameTask PurchaseRouter::_Ready(std::shared_ptr<PurchaseRouter> self, LoadProducts onLoadProducts,
                                 ReadyCallback reloaded, ReadyFailedCallback failedToReadyCallback) {
    // A router that is ready already reports so at once and keeps its product list and its store
    // controller.
    if (routerState == RouterState::PurchaseReady) {
        if (reloaded) reloaded();
        co_return;
    }
    // Both callbacks are stored in members because readying ends in OnInitialized or
    // OnInitializeFailed, which the store calls long after this coroutine's request is done.
    readyPurchase = std::move(reloaded);
    failedToReady = std::move(failedToReadyCallback);
    routerState = RouterState::LoadingProducts;

    const std::string deviceId = services.deviceUniqueIdentifier ? services.deviceUniqueIdentifier() : std::string();
    const std::string readyUrl = url(PurchaseSettings::PURCHASE_URL_READY) + "?opensocial_viewer_id=" + deviceId;
    Log::Info("_Ready url:" + readyUrl);

    auto succeeded = [self, onLoadProducts](const std::string& connectionId, const std::optional<std::string>& data) {
        Log::Info("_Ready conId:" + connectionId);
        Log::Info("_Ready data:" + data.value_or(""));
        // Without a loader the result is absent too, so it is treated like an unreadable list and
        // readying fails.
        auto products = onLoadProducts ? onLoadProducts(data.value_or("")) : std::optional<std::vector<ProductInfo>>();
        if (!products) {
            // An unreadable list ends readying as a failure: left in
            // LoadingProducts, the feature would wait for ever.
            self->routerState = RouterState::FailedToGetProducts;
            if (self->failedToReady)
                self->failedToReady(PurchaseReadyError::FailedToGetProducts, 200, "product list is unreadable.");
            return;
        }
        // The list is kept after readying: purchase() checks each requested product against it.
        self->verifiedProducts = std::move(products);
        self->ReadyIAPFeature(*self->verifiedProducts);
    };
    auto failed = [self](const std::string& connectionId, int code, const std::string& reason) {
        Log::Info("_Ready conId:" + connectionId);
        Log::Info("_Ready code:" + std::to_string(code));
        Log::Info("_Ready reason:" + reason);
        // The state is set before the callback runs, so an app that looks at the router from
        // inside it sees the failure.
        self->routerState = RouterState::FailedToGetProducts;
        if (self->failedToReady) self->failedToReady(PurchaseReadyError::FailedToGetProducts, code, reason);
    };
    FrameTask get = HttpGet(NewConnectionId(PurchaseSettings::PURCHASE_CONNECTIONID_READY_PREFIX), readyUrl,
                            std::move(succeeded), std::move(failed));
    co_yield std::move(get);
}

// Second half of readying, entered from _Ready once the list is read. It registers the products
// and starts the store, whose answer comes through OnInitialized or OnInitializeFailed.
void PurchaseRouter::ReadyIAPFeature(const std::vector<ProductInfo>& productInfos) {
    routerState = RouterState::LoadingStore;
    auto builder = store::ConfigurationBuilder::Instance(store::StandardPurchasingModule::Instance());
    for (const auto& productInfo : productInfos) {
        Log::Info("ReadyIAPFeature p1 productInfo.productId=" + productInfo.productId);
        Log::Info("ReadyIAPFeature p1 productInfo.platformProductId=" + productInfo.platformProductId);
        // The product is registered under the game's id, with the platform's id as its name in
        // this store. That is what lets TicketReceived look it up by the game's id later.
        builder.AddProduct(productInfo.productId, store::ProductType::Consumable,
                           store::StoreSpecificIds{{storeKind, productInfo.platformProductId}});
    }
    if (services.network.IsReachable()) {
        // The store gets the router itself as its listener, so the router must be owned by a
        // shared_ptr, as Create sees to.
        services.store.Initialize(shared_from_this(), builder);
    } else if (failedToReady) {
        failedToReady(PurchaseReadyError::Offline, 0, kOffline);
    }
}

void PurchaseRouter::OnInitialized(std::shared_ptr<store::IStoreController> storeController,
                                   store::IExtensionProvider&) {
    // The controller has to be in place before the state says PurchaseReady and before the app is
    // told, because a purchase started from readyPurchase needs it in TicketReceived.
    controller = std::move(storeController);
    routerState = RouterState::PurchaseReady;
    if (readyPurchase) readyPurchase();
}

void PurchaseRouter::OnInitializeFailed(store::InitializationFailureReason reason) {
    Log::Info("OnInitializeFailed p1 error=" + store::ToString(reason));
    routerState = RouterState::FailedToLoadStore;
    // Stays in force for a reason that the switch does not list.
    PurchaseReadyError error = PurchaseReadyError::StoreIAP_Initialize_Unknown;
    switch (reason) {
    case store::InitializationFailureReason::PurchasingUnavailable:
        error = PurchaseReadyError::StoreIAP_Initialize_PurchasingUnavailable;
        break;
    case store::InitializationFailureReason::NoProductsAvailable:
        error = PurchaseReadyError::StoreIAP_Initialize_NoProductsAvailable;
        break;
    case store::InitializationFailureReason::AppNotKnown:
        error = PurchaseReadyError::StoreIAP_Initialize_AppNowKnown;
        break;
    }
    std::string text(detail::StoreInitializeFailureText(reason));
    // A reason the store did not name still ends readying, as a failure:
    // unreported, the feature would wait for ever.
    if (text.empty()) text = "The store could not be initialized. reason:" + store::ToString(reason);
    if (failedToReady) failedToReady(error, 0, text);
}

// ---- purchase ----

FrameTask PurchaseRouter::PurchaseAsync(std::string purchaseId, std::string productId,
                                        PurchaseSucceeded purchaseSucceeded, PurchaseFailed purchaseFailed) {
    // Hands the coroutine an owning pointer and its own copies of the ids and callbacks. A
    // coroutine keeps its by-value parameters in its frame, while references to the caller's
    // strings could dangle after the first suspension.
    return purchase(shared_from_this(), std::move(purchaseId), std::move(productId), std::move(purchaseSucceeded),
                    std::move(purchaseFailed));
}

FrameTask PurchaseRouter::purchase(std::shared_ptr<PurchaseRouter> self, std::string purchaseId, std::string productId,
                                   PurchaseSucceeded purchaseSucceeded, PurchaseFailed purchaseFailed) {
    // Captures by reference, which holds because it is used only before the first suspension; the
    // request handlers below take copies instead.
    const auto fail = [&](PurchaseError error, int code, const std::string& reason) {
        if (purchaseFailed) purchaseFailed(purchaseId, error, code, reason);
    };
    Log::Info("PurchaseAsync p1 reachability:" + std::string(store::ToString(services.network.Reachability())));
    // Checked before the state, so a purchase asked for while offline reports Offline even if
    // another one is in progress.
    if (!services.network.IsReachable()) {
        fail(PurchaseError::Offline, -1, kOffline);
        co_return;
    }
    if (routerState != RouterState::PurchaseReady) {
        Log::Info("PurchaseAsync p2 routerState=" + StateText(routerState));
        // Only PurchaseReady lets a purchase through. The remaining states fall to the default and
        // name themselves: during a re-send, for example, the app gets UnknownError with "state
        // is:RetrySending".
        switch (routerState) {
        case RouterState::RetryFailed:
            fail(PurchaseError::RetryFailed, -1,
                 "purchasing completed and send it to server is retried and totally failed.");
            break;
        case RouterState::GettingTransaction:
        case RouterState::Purchasing:
            fail(PurchaseError::AlreadyPurchasing, -1, "purchasing another product now. wait then retry.");
            break;
        default: fail(PurchaseError::UnknownError, -1, "state is:" + StateText(routerState)); break;
        }
        co_return;
    }
    Log::Info("PurchaseAsync p3");
    // Without a list the check is skipped. With one, a single entry that has the id and is
    // available is enough: if the id is listed twice, once unavailable and once available, the
    // purchase goes on. An empty list refuses each product.
    if (verifiedProducts) {
        bool available = false;
        for (const auto& verifiedProduct : *verifiedProducts) {
            Log::Info("PurchaseAsync verifiedProduct.productId=" + verifiedProduct.productId);
            Log::Info(std::string("PurchaseAsync verifiedProduct.isAvailableToThisPlayer=") +
                      (verifiedProduct.isAvailableToThisPlayer ? "True" : "False"));
            if (verifiedProduct.productId == productId && verifiedProduct.isAvailableToThisPlayer) available = true;
        }
        if (!available) {
            fail(PurchaseError::UnavailableProduct, -1, "this product is not available. productId:" + productId);
            co_return;
        }
    }
    // Forgets the previous purchase. With p empty while the ticket is fetched, a transaction the
    // store delivers in that time goes to SendPaid, and a failure it reports is ignored.
    callbacks = Callbacks();
    // Without a ticket request function the bare product id is the body.
    const std::string body = onTicketRequest ? onTicketRequest(productId) : productId;
    // From here a second purchase is refused with AlreadyPurchasing, until the ticket request
    // fails or the store purchase has its outcome.
    routerState = RouterState::GettingTransaction;

    auto succeeded = [self, purchaseId, productId, purchaseSucceeded, purchaseFailed](
                         const std::string&, const std::optional<std::string>& data) {
        const std::string ticketData = data.value_or("");
        // Without a ticket response function the whole response body serves as the ticket id.
        const std::string ticketId = self->onTicketResponse ? self->onTicketResponse(ticketData) : ticketData;
        self->TicketReceived(purchaseId, productId, ticketId, purchaseSucceeded, purchaseFailed);
    };
    auto failed = [self, purchaseId, purchaseFailed](const std::string&, int code, const std::string& reason) {
        // No store purchase has begun yet, so the router can go straight back to PurchaseReady.
        // This comes before the callback, which may then ask for another purchase.
        self->routerState = RouterState::PurchaseReady;
        if (purchaseFailed) purchaseFailed(purchaseId, PurchaseError::TicketGetError, code, reason);
    };
    FrameTask ticket =
        HttpPost(NewConnectionId(PurchaseSettings::PURCHASE_CONNECTIONID_TICKET_PREFIX),
                 url(PurchaseSettings::PURCHASE_URL_TICKET), body, std::move(succeeded), std::move(failed));
    co_yield std::move(ticket);
}

void PurchaseRouter::TicketReceived(const std::string& purchaseId, const std::string& productId,
                                    const std::string& ticketId, const PurchaseSucceeded& purchaseSucceeded,
                                    const PurchaseFailed& purchaseFailed) {
    // No controller and an unknown product both give null and end as UnavailableProduct.
    // Availability is asked of the store here; purchase() asked the server's list.
    auto product = controller ? controller->Products().WithID(productId) : nullptr;
    if (product && product->availableToPurchase) {
        // State and callbacks are set before InitiatePurchase, since ProcessPurchase and
        // OnPurchaseFailed rely on both and the store might answer during the call.
        routerState = RouterState::Purchasing;
        callbacks = Callbacks(product, purchaseId, ticketId, purchaseSucceeded, purchaseFailed);
        controller->InitiatePurchase(product, ticketId);
        return;
    }
    routerState = RouterState::PurchaseReady;
    if (purchaseFailed)
        purchaseFailed(purchaseId, PurchaseError::UnavailableProduct, -1, "selected product is not available.");
}

// ---- completed store transactions ----

store::PurchaseProcessingResult PurchaseRouter::ProcessPurchase(const store::PurchaseEventArgs& e) {
    // Sorts a transaction delivered by the store into three cases: one that is not the current
    // purchase, one whose purchase is no longer in state Purchasing, and the expected one. Each
    // returns Pending, which keeps the transaction open with the store until confirm() closes it.
    const store::Product& delivered = e.purchasedProduct;
    // A transaction that does not belong to the current purchase, such as one left pending by an
    // earlier run, has no app callback waiting. It goes to the server as paid, in the background.
    if (!callbacks.p || delivered.transactionID != callbacks.p->transactionID) {
        SendPaid(e);
        return store::PurchaseProcessingResult::Pending;
    }
    if (routerState != RouterState::Purchasing) {
        // The purchase has had its outcome already (the store reported it
        // failed), or its receipt is being re-sent: a second report would give
        // the app two outcomes for one purchase. The charge goes to the server
        // as paid instead, unless the re-send is already delivering it.
        platform::Log::Warning("failed to deploy purchased item case 2. state:" + StateText(routerState));
        if (routerState != RouterState::RetrySending) SendPaid(e);
        return store::PurchaseProcessingResult::Pending;
    }
    // The ticket id lets the server match this receipt with the ticket it issued.
    const std::string body = detail::ToJsonText(detail::Ticket{callbacks.ticketId, delivered.receipt});
    auto self = shared_from_this();
    // The handlers take copies of callbacks and the event: the member is replaced by the next
    // purchase, and the event is a reference that need not outlive this call.
    auto succeeded = [self, copy = callbacks, e](const std::string&, const std::optional<std::string>&) {
        // Confirming comes first, then the state, then the app. A callback that starts the next
        // purchase finds this transaction closed and the router ready.
        self->confirm(e.purchasedProduct);
        self->routerState = RouterState::PurchaseReady;
        copy.purchaseSucceeded();
    };
    auto failed = [self, copy = callbacks, e](const std::string&, int, const std::string&) {
        // The app is not told of this failure: the re-send decides the outcome. The state must be
        // RetrySending before the retry task runs, because its loop stops as soon as it sees
        // another state.
        self->routerState = RouterState::RetrySending;
        self->StartRetry(copy, e);
    };
    execute(HttpPost(NewConnectionId(PurchaseSettings::PURCHASE_CONNECTIONID_PURCHASE_PREFIX),
                     url(PurchaseSettings::PURCHASE_URL_PURCHASE), body, std::move(succeeded), std::move(failed)));
    return store::PurchaseProcessingResult::Pending;
}

void PurchaseRouter::StartRetry(Callbacks callbacksCopy, store::PurchaseEventArgs e) {
    execute(RetryFrameTask(shared_from_this(), std::move(callbacksCopy), std::move(e)));
}

// Posts the same receipt again until the server accepts it or the attempts run out. The ticket id
// comes from the copy it was given, not from the member callbacks, and the app gets one outcome at
// the end.
FrameTask PurchaseRouter::RetryFrameTask(std::shared_ptr<PurchaseRouter> self, Callbacks callbacksCopy,
                                         store::PurchaseEventArgs e) {
    int attempts = 0;
    int lastCode = -1;
    std::string lastReason;
    const std::string body = detail::ToJsonText(detail::Ticket{callbacksCopy.ticketId, e.purchasedProduct.receipt});
    while (true) {
        // The wait grows with the square of the attempts made: 0, 1, 4, then 9 seconds, so the
        // first re-send follows at once. With a limit of 3, for instance, the waits are 0, 1 and 4
        // seconds.
        co_yield platform::WaitSeconds{static_cast<double>(attempts * attempts)};
        ++attempts;
        // These handlers refer to locals and parameters of this coroutine, which live in its
        // frame. They may run only while the frame exists, so the loop yields the request and
        // waits for it rather than passing it to execute().
        auto succeeded = [self, &callbacksCopy, &e](const std::string&, const std::optional<std::string>&) {
            self->confirm(e.purchasedProduct);
            self->routerState = RouterState::PurchaseReady;
            callbacksCopy.purchaseSucceeded();
        };
        auto failed = [&lastCode, &lastReason](const std::string&, int code, const std::string& reason) {
            lastCode = code;
            lastReason = reason;
        };
        FrameTask resend =
            HttpPost(NewConnectionId(PurchaseSettings::PURCHASE_CONNECTIONID_PURCHASE_PREFIX),
                     url(PurchaseSettings::PURCHASE_URL_PURCHASE), body, std::move(succeeded), std::move(failed));
        co_yield std::move(resend);
        // The success handler reports back through the state: it has moved it to PurchaseReady,
        // and the loop ends. A failed attempt leaves RetrySending in place and goes on to the
        // count.
        if (routerState != RouterState::RetrySending) co_return;
        if (attempts != PurchaseSettings::PURCHASED_MAX_RETRY_COUNT) continue;
        // The transaction is not confirmed here, so it stays pending with the store although the
        // app is told of a failure. While this state lasts, purchase() refuses new purchases with
        // RetryFailed.
        routerState = RouterState::RetryFailed;
        // Code and reason are those of the last failed attempt; earlier ones have been
        // overwritten.
        callbacksCopy.purchaseFailed(PurchaseError::RetryFailed, lastCode, lastReason);
        co_return;
    }
}

// Reports a charge that no waiting purchase claims. It leaves routerState and callbacks alone, so
// it can run beside a purchase in progress, and the app hears of it through
// onPurchaseCompletedInBackground.
void PurchaseRouter::SendPaid(const store::PurchaseEventArgs& e) {
    std::string ticketId;
    if (const auto it = onMemoryFailedLog.find(e.purchasedProduct.transactionID); it != onMemoryFailedLog.end()) {
        // OnPurchaseFailed stored this ticket when the store called the purchase failed; the
        // charge that came after all can thus still be tied to it. A transaction without an entry
        // is sent with an empty ticketId.
        ticketId = it->second;
        onMemoryFailedLog.erase(it);
    }
    const std::string body = detail::ToJsonText(detail::Ticket{ticketId, e.purchasedProduct.receipt});
    // Owns the router and a copy of the product, since both are needed when the answer arrives.
    auto succeeded = [self = shared_from_this(), product = e.purchasedProduct](const std::string&,
                                                                               const std::optional<std::string>& data) {
        // Confirmed before the app is told, as in ProcessPurchase.
        self->confirm(product);
        if (self->onPurchaseCompletedInBackground) self->onPurchaseCompletedInBackground(data.value_or(""));
    };
    // A paid report that fails leaves the transaction pending with the
    // store, which delivers it again after a later initialisation.
    auto failed = [](const std::string&, int, const std::string&) {};
    execute(HttpPost(NewConnectionId(PurchaseSettings::PURCHASE_CONNECTIONID_PAID_PREFIX),
                     url(PurchaseSettings::PURCHASE_URL_PAID), body, std::move(succeeded), std::move(failed)));
}

// Each step the router starts by itself passes through here. Without an executor the task is
// destroyed unrun, so neither of its handlers is called and the log line is the one trace.
void PurchaseRouter::execute(FrameTask task) {
    if (enumExecutor)
        enumExecutor(std::move(task));
    else
        Log::Error("PurchaseRouter: no executor, a step is dropped");
}

// Closes the transaction with the store. Call it only after the server has accepted the receipt:
// closed earlier, a charge whose report is lost would not be delivered again.
void PurchaseRouter::confirm(const store::Product& product) {
    if (controller) controller->ConfirmPendingPurchase(product);
}

// ---- failed store purchases ----

void PurchaseRouter::OnPurchaseFailed(const std::optional<store::Product>& product,
                                      store::PurchaseFailureReason reason) {
    // A failure counts only if it names the current purchase's transaction. One without a product,
    // or for another transaction, is dropped without touching the state or calling the app.
    if (!callbacks.p || !product || product->transactionID != callbacks.p->transactionID) return;
    // The mapping is plain addition, so both enums must keep the same order: a reason of value 2
    // becomes the error two places after StoreIAP_Purchase_PurchasingUnavailable.
    const PurchaseError error = detail::MapStorePurchaseFailure(
        reason, PurchaseError::StoreIAP_Purchase_PurchasingUnavailable, PurchaseError::StoreIAP_Purchase_Unknown);
    const std::string text(detail::StorePurchaseFailureText(reason));
    routerState = RouterState::PurchaseReady;
    callbacks.purchaseFailed(error, -1, text);
    // Keeps the ticket in case the store delivers this transaction as paid after all; SendPaid
    // looks it up. An empty id is left out, because unrelated purchases without an id would share
    // that one entry.
    if (!product->transactionID.empty()) onMemoryFailedLog[product->transactionID] = callbacks.ticketId;

    const std::string body = detail::ToJsonText(detail::PurchaseFailed{callbacks.ticketId, text});
    // Nobody waits for the answer: request() tests its callbacks for empty, and the app has had
    // its outcome already.
    execute(HttpPost(NewConnectionId(PurchaseSettings::PURCHASE_CONNECTIONID_CANCEL_PREFIX),
                     url(PurchaseSettings::PURCHASE_URL_CANCEL), body, nullptr, nullptr));
}

// ---- names ----

std::string_view ToString(PurchaseRouter::RouterState state) {
    using S = PurchaseRouter::RouterState;
    // These names reach the app as well as the log, through the "state is:" reason in purchase().
    // There is no default case, so a compiler can warn when a new state lacks a name.
    switch (state) {
    case S::None: return "None";
    case S::LoadingProducts: return "LoadingProducts";
    case S::FailedToGetProducts: return "FailedToGetProducts";
    case S::LoadingStore: return "LoadingStore";
    case S::FailedToLoadStore: return "FailedToLoadStore";
    case S::PurchaseReady: return "PurchaseReady";
    case S::RetrySending: return "RetrySending";
    case S::RetryFailed: return "RetryFailed";
    case S::GettingTransaction: return "GettingTransaction";
    case S::Purchasing: return "Purchasing";
    }
    return "None";
}

std::string_view ToString(PurchaseRouter::PurchaseReadyError error) {
    using E = PurchaseRouter::PurchaseReadyError;
    // Each name repeats its enumerator letter for letter, so a name found in a log can be searched
    // for in the code.
    switch (error) {
    case E::Offline: return "Offline";
    case E::FailedToGetProducts: return "FailedToGetProducts";
    case E::StoreIAP_Initialize_AppNowKnown: return "StoreIAP_Initialize_AppNowKnown";
    case E::StoreIAP_Initialize_NoProductsAvailable: return "StoreIAP_Initialize_NoProductsAvailable";
    case E::StoreIAP_Initialize_PurchasingUnavailable: return "StoreIAP_Initialize_PurchasingUnavailable";
    case E::StoreIAP_Initialize_Unknown: return "StoreIAP_Initialize_Unknown";
    }
    return "Offline";
}

std::string_view ToString(PurchaseRouter::PurchaseError error) {
    using E = PurchaseRouter::PurchaseError;
    switch (error) {
    case E::Offline: return "Offline";
    case E::AlreadyPurchasing: return "AlreadyPurchasing";
    case E::TicketGetError: return "TicketGetError";
    case E::UnavailableProduct: return "UnavailableProduct";
    case E::RetryFailed: return "RetryFailed";
    case E::StoreIAP_Purchase_PurchasingUnavailable: return "StoreIAP_Purchase_PurchasingUnavailable";
    case E::StoreIAP_Purchase_ExistingPurchasePending: return "StoreIAP_Purchase_ExistingPurchasePending";
    case E::StoreIAP_Purchase_ProductUnavailable: return "StoreIAP_Purchase_ProductUnavailable";
    case E::StoreIAP_Purchase_SignatureInvalid: return "StoreIAP_Purchase_SignatureInvalid";
    case E::StoreIAP_Purchase_UserCancelled: return "StoreIAP_Purchase_UserCancelled";
    case E::StoreIAP_Purchase_PaymentDeclined: return "StoreIAP_Purchase_PaymentDeclined";
    case E::StoreIAP_Purchase_DuplicateTransaction: return "StoreIAP_Purchase_DuplicateTransaction";
    case E::StoreIAP_Purchase_Unknown: return "StoreIAP_Purchase_Unknown";
    case E::UnknownError: return "UnknownError";
    }
    // A value outside the enum, possible through a cast from int, reads as UnknownError.
    return "UnknownError";
}

}  // namespace VelderFramework
