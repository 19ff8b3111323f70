// The framework's purchase feature: readying after authentication, the
// static purchase operations, and what the app's callbacks receive.
#include "framework/purchase/settings/purchase_settings.h"
#include "tests/framework/core/velder/store_fixture.h"

namespace velder_testing {
namespace {

using VelderFramework::ErrorCodes;
using VelderFramework::PurchaseFeatureState;
using VelderFramework::PurchaseRouter;
using VelderFramework::VelderStatus;


// Collects every callback of the purchases it is passed to, so a doubled answer shows up as a
// second entry.
struct PurchaseResult {
    std::vector<std::string> done;
    struct Failure {
        std::string purchaseId;
        ErrorCodes codes;
        std::string reason;
        VelderStatus status;
    };
    std::vector<Failure> failed;
    // Lets a test wait for an answer of either kind and then check which one came. Waiting for
    // done alone would hide a failure behind a timeout.
    std::size_t Count() const { return done.size() + failed.size(); }
};

struct PurchaseFeature : StoreFixture {
    // Returns void because the ASSERT macros leave the function with a plain return. Nothing here
    // asks for readying: it follows from the logon.
    void StartReady() {
        StartLoggedOn();
        ASSERT_TRUE(RunUntil([] { return Velder::Purchase_IsReady(); })) << "purchasing never became ready";
    }

    // Only starts the purchase. The callbacks keep a reference to result, which must therefore
    // outlive the purchase.
    void Buy(PurchaseResult& result, const std::string& purchaseId = "p-1") {
        Velder::Purchase(
            purchaseId, "100_gold_coins", [&result](const std::string& id) { result.done.push_back(id); },
            [&result](const std::string& id, ErrorCodes codes, const std::string& reason, VelderStatus status) {
                result.failed.push_back({id, codes, reason, status});
            });
    }
};

TEST_F(PurchaseFeature, ReadiesAfterAuthenticationAndBuysAProduct) {
    StartReady();
    EXPECT_TRUE(log.Contains("PurchaseRouter OnPurchaseReady "));
    const auto products = Velder::Purchase_ProductInfos();
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0].productId, "100_gold_coins");

    PurchaseResult result;
    Buy(result);
    ASSERT_TRUE(RunUntil([&] { return result.Count() > 0; }));
    EXPECT_EQ(result.done, std::vector<std::string>{"p-1"});
    EXPECT_TRUE(result.failed.empty());

    // Purchase requests carry only what the request-header delegate adds.
    for (const auto& request : server.Received()) {
        // Only the ticket and receipt requests are meant; requests such as the boot go through the
        // same server and may carry other headers.
        if (request.path != kTicketPath && request.path != kReceiptPath) continue;
        EXPECT_NE(request.Header("Authorization"), nullptr) << request.path;
        EXPECT_EQ(request.Header("appversion"), nullptr) << request.path;
    }
    // One purchase sends its receipt exactly once.
    EXPECT_EQ(CountReceived(kReceiptPath), 1u);
}

TEST_F(PurchaseFeature, RefusalsOnlyWarn) {
    PurchaseResult result;
    // Called before any start, so there is no framework yet. The number in the warning tells the
    // refusals apart: 1 here, 3 while the feature is not ready, 4 while another purchase runs.
    Buy(result);
    EXPECT_TRUE(log.Contains("not yet. 1"));

    // Holding the product answer keeps the feature in Loading for as long as the test needs. It is
    // set before the start because readying begins by itself after the logon.
    server.Respond("GET", kReadyPath, TestResponse::Held(TestResponse::Text(200, kProducts)));
    StartLoggedOn();
    ASSERT_TRUE(RunUntil([&] { return server.HeldCount() == 1; }));
    EXPECT_EQ(Velder::velder->PurchaseState(), PurchaseFeatureState::Loading);
    Buy(result);
    EXPECT_TRUE(log.Contains("not yet. 3 velder.purchaseState=Loading"));
    // No products are offered before readying has finished.
    EXPECT_TRUE(Velder::Purchase_ProductInfos().empty());
    for (int i = 0; i < 3; ++i) Frame();
    // Covers both refused purchases, since they share one result. The frames above give a late
    // callback the chance to show itself.
    EXPECT_EQ(result.Count(), 0u);
    server.ReleaseHeld();
}

TEST_F(PurchaseFeature, FailedReadyingIsReportedAndCanBeRepeated) {
    // Set before the start, so that the very first readying already meets the error.
    server.Respond("GET", kReadyPath, TestResponse::Text(500, "down"));
    StartLoggedOn();
    // Turns true once readying has failed, which makes it the signal that a new attempt is
    // allowed.
    ASSERT_TRUE(RunUntil([] { return Velder::Purchase_NeedAttemptReadyPurchase(); }));
    EXPECT_EQ(Velder::velder->PurchaseState(), PurchaseFeatureState::ReadyFailed);
    EXPECT_TRUE(log.Contains("PurchaseRouter err=FailedToGetProducts"));
    EXPECT_TRUE(log.Contains("PurchaseRouter code=500"));
    // Only the prefix is checked, as the test does not fix the text of the reason.
    EXPECT_TRUE(log.ContainsSubstring("PurchaseRouter reason="));
    PurchaseResult result;
    Buy(result);
    EXPECT_TRUE(log.Contains("not yet. 3 velder.purchaseState=ReadyFailed"));

    // Replaces the 500 answer, so the repeated attempt can succeed.
    server.Respond("GET", kReadyPath, TestResponse::Text(200, kProducts));
    Velder::Purchase_AttemptReadyPurcase();
    // The state changes inside the call, before any frame runs.
    EXPECT_EQ(Velder::velder->PurchaseState(), PurchaseFeatureState::Loading);
    ASSERT_TRUE(RunUntil([] { return Velder::Purchase_IsReady(); }));
    Velder::Purchase_AttemptReadyPurcase();  // does nothing outside ReadyFailed
    EXPECT_EQ(Velder::velder->PurchaseState(), PurchaseFeatureState::Ready);
}

TEST_F(PurchaseFeature, TicketUnderMaintenanceReachesTheAppWithTheStatus) {
    StartReady();
    int maintenanceActions = 0;
    Velder::Maintenance_SetOnMaintenance([&]() -> platform::FrameTask {
        ++maintenanceActions;
        co_return;
    });
    // The store is ready by now, so the purchase gets as far as its first request and fails there.
    server.Respond("POST", kTicketPath, TestResponse::Text(599, "maintenance"));
    PurchaseResult result;
    Buy(result);
    ASSERT_TRUE(RunUntil([&] { return result.Count() > 0; }));
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].purchaseId, "p-1");
    // The pair names the step that failed and the HTTP status behind it, here the ticket request
    // and 599.
    EXPECT_EQ(result.failed[0].codes, ErrorCodes(PurchaseRouter::PurchaseError::TicketGetError, 599));
    EXPECT_TRUE(result.failed[0].status.inMaintenance);
    EXPECT_FALSE(result.failed[0].status.isAuthFailed);
    // The maintenance action runs as a frame task, so it may come after the failure callback. A
    // few more frames also show that it is not run twice.
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(maintenanceActions, 1);
}

TEST_F(PurchaseFeature, SecondPurchaseWhileOneRunsIsRefusedWithAWarning) {
    StartReady();
    // The held ticket keeps the first purchase running while the second is tried.
    server.Respond("POST", kTicketPath, TestResponse::Held(TestResponse::Text(200, "ticket-1")));
    PurchaseResult first, second;
    Buy(first, "p-1");
    ASSERT_TRUE(RunUntil([&] { return server.HeldCount() == 1; }));
    // The running purchase leaves the router not ready, so the feature refuses before the router sees it.
    Buy(second, "p-2");
    EXPECT_TRUE(log.Contains("not yet. 4"));
    server.ReleaseHeld();
    ASSERT_TRUE(RunUntil([&] { return first.Count() > 0; }));
    EXPECT_EQ(first.done, std::vector<std::string>{"p-1"});
    // The refused purchase gets neither callback, not even after the first has finished.
    EXPECT_EQ(second.Count(), 0u);
}

TEST_F(PurchaseFeature, EveryRefreshReadiesANewRouter) {
    StartReady();
    // Kept only for comparing addresses. The old router may be gone after the refresh, so never
    // dereference it.
    const PurchaseRouter* before = Velder::velder->CurrentPurchaseRouter();
    // A 401 on any API call starts a token refresh; the request itself does not matter, hence no
    // callbacks.
    server.Respond("GET", "/tq_mirlo/api/any.php", TestResponse::Text(401, ""));
    Velder::Http_Get(Url("/tq_mirlo/api/any.php"), nullptr, nullptr);
    ASSERT_TRUE(RunUntil([&] {
        // Both conditions are needed: the new router is in place before it is ready, and the old
        // one may still count as ready at first.
        return Velder::velder->CurrentPurchaseRouter() != before && Velder::Purchase_IsReady();
    }));
    // One readying after the logon and one after the refresh.
    EXPECT_EQ(CountReceived(kReadyPath), 2u);
}

TEST_F(PurchaseFeature, StoreReportsAfterReleaseReachNoReleasedFramework) {
    StartReady();
    Stop();
    // The store still holds the last router as its listener; what it reports now finds no framework.
    EXPECT_FALSE(store.AddBackgroundTransaction("100_gold_coins_store").empty());
    // Gives the store time to deliver its report. The request for a paid purchase must still not
    // be sent.
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(CountReceived("/tq_mirlo/payment/na_purchase_paid.php"), 0u);
}

TEST_F(PurchaseFeature, ViewerIdIsTheShellsToWrite) {
    // Set before the start, so it has to survive both the logon and the readying.
    VelderFramework::PurchaseSettings::viewerId = "viewer-9";
    StartReady();
    EXPECT_EQ(VelderFramework::PurchaseSettings::viewerId, "viewer-9");
    // A static member outlives the test, so it is cleared here to keep the value from reaching
    // later ones.
    VelderFramework::PurchaseSettings::viewerId.reset();
}

}  // namespace
}  // namespace velder_testing
