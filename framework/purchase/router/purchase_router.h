#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/connections/handling/http_delegates.h"
#include "framework/connections/http/http_connection.h"
#include "framework/framework_export.h"
#include "framework/purchase/product/product_info.h"
#include "framework/purchase/router/purchase_router_services.h"
#include "platform/store/store_listener.h"
#include "platform/tasks/frame_task.h"

namespace VelderFramework {

// Sells the game's consumable products through the platform store with the
// game server ticketing and verifying every purchase.
//
// One router lives per readying. Created, it fetches the product list from
// the game server and initialises the store with those products (it is the
// store's listener). Then it runs at most one purchase at a time: a ticket
// from the game server, the store purchase with the ticket id as payload, the
// receipt to the game server, and only once the server accepted it the
// confirmation with the store. A receipt that cannot be delivered is sent
// again after 0, 1 and 4 seconds, then the router gives up (RetryFailed) and
// leaves the transaction pending with the store. Every transaction that does
// not belong to the running purchase (completed in the background, or left
// pending by an earlier run) goes to the game server as paid and is confirmed
// once the server accepted it; a failed store purchase is reported to the
// server as cancelled. A transaction is confirmed only after the server
// accepted it, so the store keeps every other one and delivers it again after
// the next initialisation: no paid purchase is lost.
//
// All requests go through the router's own HTTPConnection with the creator's
// header and response delegates; long steps are frame tasks handed to the
// creator's executor. The router is shared: its frame tasks and the store
// keep it alive while they may still call it, so a router the creator has
// dropped still ends a running purchase through its callbacks. Main thread
// only; no locks.
class VELDER_FRAMEWORK_EXPORT PurchaseRouter final : public platform::store::IStoreListener,
                             public std::enable_shared_from_this<PurchaseRouter> {
public:
    enum class RouterState : int {
        None = 0,
        LoadingProducts = 1,
        FailedToGetProducts = 2,
        LoadingStore = 3,
        FailedToLoadStore = 4,
        PurchaseReady = 5,
        RetrySending = 6,
        RetryFailed = 7,
        GettingTransaction = 8,
        Purchasing = 9,
    };

    enum class PurchaseReadyError : int {
        Offline = 0,
        FailedToGetProducts = 1,
        StoreIAP_Initialize_AppNowKnown = 2,
        StoreIAP_Initialize_NoProductsAvailable = 3,
        StoreIAP_Initialize_PurchasingUnavailable = 4,
        // The store failed to initialise for a reason it did not name.
        StoreIAP_Initialize_Unknown = 5,
    };

    enum class PurchaseError : int {
        Offline = 0,
        AlreadyPurchasing = 1,
        TicketGetError = 2,
        UnavailableProduct = 3,
        RetryFailed = 4,
        StoreIAP_Purchase_PurchasingUnavailable = 5,
        StoreIAP_Purchase_ExistingPurchasePending = 6,
        StoreIAP_Purchase_ProductUnavailable = 7,
        StoreIAP_Purchase_SignatureInvalid = 8,
        StoreIAP_Purchase_UserCancelled = 9,
        StoreIAP_Purchase_PaymentDeclined = 10,
        StoreIAP_Purchase_DuplicateTransaction = 11,
        StoreIAP_Purchase_Unknown = 12,
        UnknownError = 13,
    };

    using Executor = std::function<void(platform::FrameTask)>;
    // Product list response body -> products; absent when the body cannot be read.
    using LoadProducts = std::function<std::optional<std::vector<ProductInfo>>(const std::string& responseData)>;
    using TicketRequest = std::function<std::string(const std::string& productId)>;
    using TicketResponse = std::function<std::string(const std::string& ticketData)>;
    using ReadyCallback = std::function<void()>;
    using ReadyFailedCallback = std::function<void(PurchaseReadyError error, int code, const std::string& reason)>;
    using CompletedInBackground = std::function<void(const std::string& responseBody)>;
    using PurchaseSucceeded = std::function<void(const std::string& purchaseId)>;
    using PurchaseFailed =
        std::function<void(const std::string& purchaseId, PurchaseError error, int code, const std::string& reason)>;

    // The purchase in progress; the actions carry the purchase id to the caller.
    struct Callbacks {
        std::shared_ptr<platform::store::Product> p;
        std::string ticketId;
        std::function<void()> purchaseSucceeded;
        std::function<void(PurchaseError error, int code, const std::string& reason)> purchaseFailed;

        // No product, empty ids, actions that do nothing.
        Callbacks();
        Callbacks(std::shared_ptr<platform::store::Product> p, std::string purchaseId, std::string ticketId,
                  PurchaseSucceeded purchaseSucceeded, PurchaseFailed purchaseFailed);
    };

    // Makes a router and starts readying at once (a frame task handed to the
    // executor). Absent delegates are replaced by the basic ones.
    static std::shared_ptr<PurchaseRouter> Create(PurchaseRouterServices services, Executor executor,
                                                  LoadProducts onLoadProducts, TicketRequest onTicketRequest,
                                                  TicketResponse onTicketResponse, ReadyCallback onPurchaseReady,
                                                  ReadyFailedCallback onPurchaseReadyFailed,
                                                  CompletedInBackground onPurchaseCompletedInBackground,
                                                  HttpRequestHeaderDelegate httpGetRequestHeaderDeletage,
                                                  HttpResponseHandlingDelegate httpResponseHandlingDelegate);

    PurchaseRouter(const PurchaseRouter&) = delete;
    PurchaseRouter& operator=(const PurchaseRouter&) = delete;

    // A frame task for the caller to run; the outcome arrives through exactly
    // one of the callbacks (an absent one is not called).
    platform::FrameTask PurchaseAsync(std::string purchaseId, std::string productId,
                                      PurchaseSucceeded purchaseSucceeded, PurchaseFailed purchaseFailed);

    bool IsPurchaseReady() const { return routerState == RouterState::PurchaseReady; }
    // The verified product list; absent before the list arrived.
    const std::optional<std::vector<ProductInfo>>& ProductInfos() const { return verifiedProducts; }
    RouterState State() const { return routerState; }
    const std::string& StoreId() const { return storeId; }
    // Store transaction id -> ticket id of store purchases that failed.
    const std::map<std::string, std::string>& OnMemoryFailedLog() const { return onMemoryFailedLog; }

    static RequestHeaders BasicRequestHeaderDelegate(const std::string& method, const std::string& url,
                                                     RequestHeaders requestHeader, const HttpData& data);
    // Success for 200..298, failure otherwise (299 included).
    static void BasicResponseHandlingDelegate(const std::string& connectionId, const ResponseHeaders& responseHeaders,
                                              int httpCode, const HttpData& data, const std::string& errorReason,
                                              HandlingSucceeded succeeded, HandlingFailed failed);

    // The store's listener.
    void OnInitializeFailed(platform::store::InitializationFailureReason reason) override;
    platform::store::PurchaseProcessingResult ProcessPurchase(const platform::store::PurchaseEventArgs& e) override;
    void OnPurchaseFailed(const std::optional<platform::store::Product>& product,
                          platform::store::PurchaseFailureReason reason) override;
    void OnInitialized(std::shared_ptr<platform::store::IStoreController> controller,
                       platform::store::IExtensionProvider& extensions) override;

private:
    struct Passkey {};

public:
    PurchaseRouter(Passkey, PurchaseRouterServices services, Executor executor, TicketRequest onTicketRequest,
                   TicketResponse onTicketResponse, CompletedInBackground onPurchaseCompletedInBackground,
                   HttpRequestHeaderDelegate headerDelegate, HttpResponseHandlingDelegate responseDelegate);

private:
    using HttpSucceeded = std::function<void(const std::string& connectionId, const std::optional<std::string>& text)>;
    using HttpFailed = std::function<void(const std::string& connectionId, int code, const std::string& reason)>;

    // Each frame task holds `self`, so the router lives while it runs.
    platform::FrameTask _Ready(std::shared_ptr<PurchaseRouter> self, LoadProducts onLoadProducts,
                               ReadyCallback reloaded, ReadyFailedCallback failedToReadyCallback);
    void ReadyIAPFeature(const std::vector<ProductInfo>& productInfos);
    platform::FrameTask purchase(std::shared_ptr<PurchaseRouter> self, std::string purchaseId, std::string productId,
                                 PurchaseSucceeded purchaseSucceeded, PurchaseFailed purchaseFailed);
    void TicketReceived(const std::string& purchaseId, const std::string& productId, const std::string& ticketId,
                        const PurchaseSucceeded& purchaseSucceeded, const PurchaseFailed& purchaseFailed);
    void StartRetry(Callbacks callbacksCopy, platform::store::PurchaseEventArgs e);
    platform::FrameTask RetryFrameTask(std::shared_ptr<PurchaseRouter> self, Callbacks callbacksCopy,
                                       platform::store::PurchaseEventArgs e);
    void SendPaid(const platform::store::PurchaseEventArgs& e);
    void confirm(const platform::store::Product& product);
    void execute(platform::FrameTask task);

    platform::FrameTask HttpGet(const std::string& connectionId, const std::string& url, HttpSucceeded succeeded,
                                HttpFailed failed);
    platform::FrameTask HttpPost(const std::string& connectionId, const std::string& url, const std::string& data,
                                 HttpSucceeded succeeded, HttpFailed failed);
    enum class HttpMethod { Get, Post };
    platform::FrameTask request(HttpMethod method, const std::string& connectionId, const std::string& url,
                                const std::string& data, HttpSucceeded succeeded, HttpFailed failed);
    std::string url(const char* path) const { return services.serverUrl + path; }

    PurchaseRouterServices services;

    HttpRequestHeaderDelegate httpRequestHeaderDelegate;
    HttpResponseHandlingDelegate httpResponseHandlingDelegate;
    TicketRequest onTicketRequest;
    RouterState routerState = RouterState::None;
    std::string storeKind = "GooglePlay";
    HTTPConnection http;
    ReadyCallback readyPurchase;
    ReadyFailedCallback failedToReady;
    std::map<std::string, std::string> onMemoryFailedLog;
    std::string storeId;
    Executor enumExecutor;
    TicketResponse onTicketResponse;
    CompletedInBackground onPurchaseCompletedInBackground;
    std::optional<std::vector<ProductInfo>> verifiedProducts;
    std::shared_ptr<platform::store::IStoreController> controller;
    Callbacks callbacks;
};

VELDER_FRAMEWORK_EXPORT std::string_view ToString(PurchaseRouter::RouterState state);
VELDER_FRAMEWORK_EXPORT std::string_view ToString(PurchaseRouter::PurchaseReadyError error);
VELDER_FRAMEWORK_EXPORT std::string_view ToString(PurchaseRouter::PurchaseError error);

}  // namespace VelderFramework
