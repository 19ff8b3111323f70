/*
 * Takes a router through readying, which first fetches a product list over HTTP and then
 * initialises the store with it, and checks how each stage ends. A test sets the server answer,
 * the reachability or the store's script before it creates the router, then runs frames until the
 * events object records success or failure. Failures are compared by state, error, code and reason
 * together, because offline and store failures both carry code 0 while list failures carry the
 * HTTP code. The last test calls the basic response delegate directly, without a router.
 */
#include <regex>

#include "tests/framework/purchase/router/purchase_router_fixture.h"

namespace purchase_testing {
namespace {

using platform::store::InitializationFailureReason;
using platform::store::LocalStoreBackend;

class PurchaseRouterReadyTest : public PurchaseRouterFixture {};

TEST_F(PurchaseRouterReadyTest, FetchesTheProductListAndInitialisesTheStoreWithIt) {
    StartReadyRouter();
    EXPECT_EQ(events.ready, 1);
    EXPECT_TRUE(events.readyFailures.empty());
    EXPECT_EQ(router->State(), State::PurchaseReady);

    const auto requests = Requests(kReadyPath);
    // Stops the test here if the list was fetched twice or not at all, since the next lines index
    // the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].query, "opensocial_viewer_id=device-1");
    ASSERT_TRUE(router->ProductInfos());
    EXPECT_EQ(router->ProductInfos()->size(), 3u);
    EXPECT_EQ(router->ProductInfos()->at(2).isAvailableToThisPlayer, false);

    EXPECT_TRUE(log.Contains("_Ready url:" + server.Url(kReadyPath) + "?opensocial_viewer_id=device-1"));
    EXPECT_TRUE(log.ContainsSubstring("_Ready conId:purchase_ready_"));
    EXPECT_TRUE(log.Contains("_Ready data:" + ProductList()));
    // Every product is registered, whether or not this player may buy it.
    EXPECT_TRUE(log.Contains("ReadyIAPFeature p1 productInfo.productId=10000_gold_coins"));
    EXPECT_TRUE(log.Contains("ReadyIAPFeature p1 productInfo.platformProductId=coins_10000"));

    // The identifier part has 8+4+4+4+12 hex digits and four hyphens, 36 characters, the same
    // length the store id must have. regex_match has to cover the whole string, so extra text or
    // upper-case digits fail.
    const std::regex connectionId("purchase_ready_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    ASSERT_EQ(ConnectionIds().size(), 1u);
    EXPECT_TRUE(std::regex_match(ConnectionIds()[0], connectionId)) << ConnectionIds()[0];
    EXPECT_EQ(router->StoreId().size(), 36u);
}

TEST_F(PurchaseRouterReadyTest, FailedProductListEndsReadyingWithItsCodeAndReason) {
    server.Respond("GET", kReadyPath, TestResponse::Text(500, "down"));
    router = CreateRouter(events);
    ASSERT_TRUE(RunUntil([&] { return !events.readyFailures.empty(); }));
    EXPECT_EQ(router->State(), State::FailedToGetProducts);
    const auto& failure = events.readyFailures[0];
    EXPECT_EQ(failure.error, ReadyError::FailedToGetProducts);
    EXPECT_EQ(failure.code, 500);
    // The reason joins a fixed prefix with the response body, here "down", so the server's own
    // text reaches the caller.
    EXPECT_EQ(failure.reason, "httpResponseCodeError:down");
    EXPECT_TRUE(log.Contains("_Ready code:500"));
    EXPECT_TRUE(log.Contains("_Ready reason:httpResponseCodeError:down"));
    EXPECT_FALSE(router->ProductInfos());
    EXPECT_EQ(events.ready, 0);
}

TEST_F(PurchaseRouterReadyTest, UnreadableProductListIsAReadyingFailureNotAHang) {
    // The request itself succeeds, so the reported code stays 200. Callers therefore can't take a
    // 200 in a readying failure as a sign that the list was usable.
    server.Respond("GET", kReadyPath, TestResponse::Text(200, "<html>not a list</html>"));
    router = CreateRouter(events);
    ASSERT_TRUE(RunUntil([&] { return !events.readyFailures.empty(); }));
    EXPECT_EQ(router->State(), State::FailedToGetProducts);
    EXPECT_EQ(events.readyFailures[0].error, ReadyError::FailedToGetProducts);
    EXPECT_EQ(events.readyFailures[0].code, 200);
    EXPECT_EQ(events.readyFailures[0].reason, "product list is unreadable.");
}

TEST_F(PurchaseRouterReadyTest, OfflineWhenTheListArrivesLeavesTheRouterInLoadingStore) {
    network.SetReachability(platform::store::NetworkReachability::NotReachable);
    router = CreateRouter(events);
    ASSERT_TRUE(RunUntil([&] { return !events.readyFailures.empty(); }));
    EXPECT_EQ(events.readyFailures[0].error, ReadyError::Offline);
    EXPECT_EQ(events.readyFailures[0].code, 0);
    EXPECT_EQ(events.readyFailures[0].reason, "network is offline.");
    network.SetReachability(platform::store::NetworkReachability::Reachable);
    // Gives the router frames in which to react to the restored network. Readying isn't resumed,
    // so a caller needs a new router to try again.
    Frames(5);
    EXPECT_EQ(router->State(), State::LoadingStore) << "final for this router";
    EXPECT_EQ(events.ready, 0);
}

TEST_F(PurchaseRouterReadyTest, StoreInitialisationFailuresAreReportedWithCodeZero) {
    struct Case {
        // Kept as an int so that a value without an enumerator, such as 9, can be cast and passed
        // through. That case must give the Unknown error, with the number in both the text and the
        // log.
        int storeReason;
        ReadyError error;
        std::string text;
        std::string logged;
    } cases[] = {
        {0, ReadyError::StoreIAP_Initialize_PurchasingUnavailable, "In-App Purchases disabled in device settings.",
         "PurchasingUnavailable"},
        {1, ReadyError::StoreIAP_Initialize_NoProductsAvailable, "No products available for purchase.",
         "NoProductsAvailable"},
        {2, ReadyError::StoreIAP_Initialize_AppNowKnown, "The store reported the app as unknown.", "AppNotKnown"},
        // A reason the store does not name still ends readying.
        {9, ReadyError::StoreIAP_Initialize_Unknown, "The store could not be initialized. reason:9", "9"},
    };
    for (const auto& c : cases) {
        // Fresh events for each case make readyFailures[0] belong to that case. They are declared
        // before the router that reports into them, so they are destroyed after it.
        RouterEvents caseEvents;
        app->store.Backend().ScriptInitialization(
            LocalStoreBackend::InitializationOutcome::Fail(static_cast<InitializationFailureReason>(c.storeReason)));
        auto caseRouter = CreateRouter(caseEvents);
        ASSERT_TRUE(RunUntil([&] { return !caseEvents.readyFailures.empty(); })) << c.storeReason;
        EXPECT_EQ(caseRouter->State(), State::FailedToLoadStore);
        EXPECT_EQ(caseEvents.readyFailures[0].error, c.error);
        EXPECT_EQ(caseEvents.readyFailures[0].code, 0);
        EXPECT_EQ(caseEvents.readyFailures[0].reason, c.text);
        // The log is shared by the cases, but each expects a different name after "error=", so an
        // earlier case's entry can't satisfy a later check.
        EXPECT_TRUE(log.Contains("OnInitializeFailed p1 error=" + c.logged));
        EXPECT_EQ(caseEvents.ready, 0);
    }
}

TEST_F(PurchaseRouterReadyTest, StoreThatKnowsNoneOfTheProductsFailsReadying) {
    // Naming one unrelated product is enough to make the router's own products unknown to the
    // store. No initialisation outcome is scripted, so the failure comes from the product lookup.
    app->store.Backend().SetProduct("something_else", LocalStoreBackend::Availability::Available);
    router = CreateRouter(events);
    ASSERT_TRUE(RunUntil([&] { return !events.readyFailures.empty(); }));
    EXPECT_EQ(events.readyFailures[0].error, ReadyError::StoreIAP_Initialize_NoProductsAvailable);
}

TEST_F(PurchaseRouterReadyTest, AbsentDelegatesAreTheBasicOnes) {
    router = CreateRouter(events, Delegates::Absent);
    ASSERT_TRUE(RunUntil([&] { return router->IsPurchaseReady(); }));
    EXPECT_EQ(events.ready, 1);
}

TEST_F(PurchaseRouterReadyTest, BasicResponseDelegateAcceptsTwoHundredToTwoNinetyEight) {
    struct Case {
        int code;
        // Both edges are tested from each side: 199 and 200 below, 298 and 299 above.
        bool success;
    } cases[] = {{199, false}, {200, true}, {204, true}, {298, true}, {299, false}, {500, false}};
    for (const auto& c : cases) {
        // Empty optionals tell "never called" apart from "called with some value". They are read
        // straight after the call, so the delegate must invoke its callback before it returns.
        std::optional<std::string> succeededWith;
        std::optional<int> failedWith;
        PurchaseRouter::BasicResponseHandlingDelegate(
            "id", std::nullopt, c.code, VelderFramework::HttpData(std::string("body")), "why",
            [&](const std::string& id, const VelderFramework::HttpData& data) {
                succeededWith = id + ":" + VelderFramework::DataAsText(data);
            },
            [&](const std::string& id, int code, const std::string& reason, VelderFramework::VelderStatus status) {
                EXPECT_EQ(id + reason, "idwhy");
                // A refused code comes with a status that has no error, so the failure callback
                // has to look at the code and reason to learn what happened.
                EXPECT_FALSE(status.HasError());
                failedWith = code;
            });
        EXPECT_EQ(succeededWith.has_value(), c.success) << c.code;
        if (c.success) {
            EXPECT_EQ(*succeededWith, "id:body");
        } else {
            EXPECT_EQ(failedWith, c.code);
        }
    }
}

}  // namespace
}  // namespace purchase_testing
