/*
 * Exercises a router that validates receipts itself, with a public key and a bundle name, instead
 * of sending them to a server. Nothing from the store arrives until the test pumps it, so each
 * test creates or scripts, pumps, and then reads the recorded events, the router state and the
 * stored transaction. The central rule is who keeps a paid transaction: a receipt judged valid or
 * invalid is finished, while one that could not be judged stays pending for a later router.
 */
#include "framework/purchase/store_only/local_purchase_router.h"

#include <gtest/gtest.h>

#include "platform/store/local_store.h"
#include "platform/store/network_reachability.h"
#include "platform/store/receipt.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

namespace store_only_testing {
namespace {

using VelderFramework::LocalPurchaseRouter;
using VelderFramework::ProductInfo;
using Error = LocalPurchaseRouter::PurchaseError;
using State = LocalPurchaseRouter::RouterState;
using Outcome = platform::store::LocalStoreBackend::PurchaseOutcome;
using TxState = platform::store::StoreTransaction::State;
using platform::store::GenerateStoreKeyPair;
using platform::store::LocalStoreBackend;
using platform::store::PurchaseFailureReason;

struct Failure {
    std::string purchaseId;
    Error error;
    std::string reason;
};

// Everything the router's callbacks report, in order of arrival. Tests reset it between cases so
// that sizes and index 0 refer to the current case.
struct Events {
    int ready = 0;
    std::vector<std::pair<Error, std::string>> readyFailures;
    std::vector<std::string> succeeded;
    std::vector<Failure> failed;
    std::vector<std::string> background;
};

class LocalPurchaseRouterTest : public ::testing::Test {
protected:
    platform::store::StoreSettings Settings() const {
        return platform::store::StoreSettings{scratch / "store", "GooglePlay", "velder.test"};
    }
    // Each product has an id used by callers and another used by the store, such as 100_gold_coins
    // and coins_100. The third is marked as not available to this player, which the refusal test
    // relies on.
    std::vector<ProductInfo> Products() const {
        return {ProductInfo("100_gold_coins", "coins_100", true, ""),
                ProductInfo("1000_gold_coins", "coins_1000", true, ""),
                ProductInfo("10000_gold_coins", "coins_10000", false, "")};
    }
    void OpenStore() { store = std::make_unique<platform::store::LocalStore>(Settings()); }

    // Validator settings as the platform gives them, unless a test overrides them.
    std::shared_ptr<LocalPurchaseRouter> Create(std::optional<std::string> publicKey = std::nullopt,
                                                std::string bundle = "velder.test") {
        // The argument of value_or is evaluated even when a key is passed, so the store must be
        // open before any call to Create.
        VelderFramework::LocalPurchaseRouterServices services{*store, network,
                                                              publicKey.value_or(*store->PublicKeyPem()), bundle};
        // The callbacks capture the fixture and look up its events member when they run. Resetting
        // or swapping that member therefore redirects the reports of a router that already exists.
        return LocalPurchaseRouter::Create(
            services, Products(), [this] { ++events.ready; },
            [this](Error error, const std::string& reason) { events.readyFailures.emplace_back(error, reason); },
            [this](const std::string& productId) { events.background.push_back(productId); });
    }
    void StartReady(std::optional<std::string> publicKey = std::nullopt, std::string bundle = "velder.test") {
        OpenStore();
        router = Create(std::move(publicKey), std::move(bundle));
        store->Pump();
        // One pump is enough to complete initialisation. A failed assertion here returns from this
        // helper only; the calling test goes on.
        ASSERT_EQ(router->State(), State::PurchaseReady);
    }
    void Purchase(const std::string& productId, const std::string& purchaseId = "p") {
        router->PurchaseAsync(
            purchaseId, productId, [this](const std::string& id) { events.succeeded.push_back(id); },
            [this](const std::string& id, Error error, const std::string& reason) {
                events.failed.push_back({id, error, reason});
            });
    }
    std::optional<platform::store::StoreTransaction> OnlyTransaction() const {
        const auto all = store->Transactions();
        // Empty for no transaction and also for several, so a test that gets a value has shown
        // that there is exactly one. Finished transactions count too.
        if (all.size() != 1) return std::nullopt;
        return all.front();
    }

    // Members are destroyed in reverse order: the router goes first, then the store and network it
    // was created with, and the scratch directory that holds the store's files goes last.
    testing_support::ScratchDir scratch;
    testing_support::LogCapture log;
    platform::store::NetworkState network;
    std::unique_ptr<platform::store::LocalStore> store;
    Events events;
    std::shared_ptr<LocalPurchaseRouter> router;
};

TEST_F(LocalPurchaseRouterTest, ReadiesWithTheGivenProducts) {
    OpenStore();
    router = Create();
    EXPECT_EQ(router->State(), State::LoadingStore);
    Error error = Error::None;
    std::string reason;
    // The check fills both arguments even before the store has answered: a general error, and a
    // reason that ends with the name of the current state.
    EXPECT_FALSE(router->IsPurchaseReady(error, reason));
    EXPECT_EQ(error, Error::UnknownError);
    EXPECT_EQ(reason, "state is:LoadingStore");
    store->Pump();
    EXPECT_EQ(events.ready, 1);
    // The same two variables are passed again, so this also shows that a successful check clears
    // the earlier error and text.
    EXPECT_TRUE(router->IsPurchaseReady(error, reason));
    EXPECT_EQ(error, Error::None);
    EXPECT_EQ(reason, "");
    EXPECT_EQ(router->ProductInfos(), Products());
}

TEST_F(LocalPurchaseRouterTest, OfflineReadyingFailsAndStaysLoadingStore) {
    OpenStore();
    network.SetReachability(platform::store::NetworkReachability::NotReachable);
    router = Create();
    store->Pump();
    ASSERT_EQ(events.readyFailures.size(), 1u);
    EXPECT_EQ(events.readyFailures[0], std::make_pair(Error::Offline, std::string("network is offline.")));
    // Being offline is reported without a change of state, unlike the store failures below, which
    // move the router to FailedToLoadStore.
    EXPECT_EQ(router->State(), State::LoadingStore);
    EXPECT_EQ(events.ready, 0);
}

TEST_F(LocalPurchaseRouterTest, InitialisationFailuresAreReported) {
    struct Case {
        int reason;
        Error error;
        std::string text;
    } cases[] = {
        {0, Error::StoreIAP_Initialize_PurchasingUnavailable, "In-App Purchases disabled in device settings."},
        {1, Error::StoreIAP_Initialize_NoProductsAvailable, "No products available for purchase."},
        {2, Error::StoreIAP_Initialize_AppNowKnown, "The store reported the app as unknown."},
        {7, Error::UnknownError, "The store could not be initialized. reason:7"},
    };
    OpenStore();
    for (const auto& c : cases) {
        events = {};
        // The outcome is scripted before Create because it applies to the initialisation that the
        // new router starts. The store stays open and just the router is replaced. Reason 7 has no
        // case of its own, so it must give UnknownError with the number in its text.
        store->Backend().ScriptInitialization(LocalStoreBackend::InitializationOutcome::Fail(
            static_cast<platform::store::InitializationFailureReason>(c.reason)));
        router = Create();
        store->Pump();
        ASSERT_EQ(events.readyFailures.size(), 1u) << c.reason;
        EXPECT_EQ(events.readyFailures[0], std::make_pair(c.error, c.text));
        EXPECT_EQ(router->State(), State::FailedToLoadStore);
    }
}

TEST_F(LocalPurchaseRouterTest, ValidPurchaseSucceedsOnceAndIsFinishedAtOnce) {
    StartReady();
    Purchase("100_gold_coins", "p-1");
    // The state changes within the purchase call itself, before any pump, and this is what lets a
    // second purchase be refused at once.
    EXPECT_EQ(router->State(), State::Purchasing);
    store->Pump();
    // A second pump would expose a repeated delivery, because succeeded must hold "p-1" exactly
    // once.
    store->Pump();
    EXPECT_EQ(events.succeeded, std::vector<std::string>{"p-1"});
    EXPECT_TRUE(events.failed.empty());
    EXPECT_EQ(router->State(), State::PurchaseReady);
    ASSERT_TRUE(OnlyTransaction());
    EXPECT_EQ(OnlyTransaction()->state, TxState::Finished);
    EXPECT_EQ(platform::store::VerifyReceipt(*store->PublicKeyPem(), OnlyTransaction()->receipt)->payload, "");
}

TEST_F(LocalPurchaseRouterTest, RefusedPurchasesSayWhy) {
    StartReady();
    // Keeps the first purchase running, so that the next two calls meet a busy router.
    store->Backend().ScriptPurchase(Outcome::CompleteLater());
    Purchase("100_gold_coins", "running");
    Purchase("1000_gold_coins", "second");
    // The router is still busy here, yet the result is Offline and not AlreadyPurchasing, so the
    // network is checked first. Both refusals are recorded without a pump.
    network.SetReachability(platform::store::NetworkReachability::NotReachable);
    Purchase("1000_gold_coins", "offline");
    network.SetReachability(platform::store::NetworkReachability::Reachable);
    ASSERT_EQ(events.failed.size(), 2u);
    EXPECT_EQ(events.failed[0].error, Error::AlreadyPurchasing);
    EXPECT_EQ(events.failed[0].reason, "purchasing another product now. wait then retry.");
    EXPECT_EQ(events.failed[1].error, Error::Offline);
    EXPECT_EQ(events.failed[1].reason, "network is offline.");

    // The first pump lets the store take up the purchase and defer it, CompleteDeferred then
    // completes that one, and the second pump delivers the result. The router has to be free again
    // before the product checks below, or they would end in AlreadyPurchasing.
    store->Pump();
    EXPECT_EQ(store->CompleteDeferred(), 1u);
    store->Pump();
    ASSERT_EQ(events.succeeded, std::vector<std::string>{"running"});
    // "missing" isn't in the product list, while the other is listed but not available to this
    // player. Callers get the same error and text for both.
    for (const char* product : {"missing", "10000_gold_coins"}) {
        Purchase(product, product);
        EXPECT_EQ(events.failed.back().error, Error::UnavailableProduct);
        EXPECT_EQ(events.failed.back().reason, "this product is not available.");
    }
}

TEST_F(LocalPurchaseRouterTest, ProductTheStoreCannotSellIsRefused) {
    OpenStore();
    // The store now knows coins_100 but not coins_1000. One known product is enough for readying
    // to succeed, so the gap shows up at purchase time.
    store->Backend().SetProduct("coins_100", LocalStoreBackend::Availability::Available);
    router = Create();
    store->Pump();
    Purchase("1000_gold_coins");
    ASSERT_EQ(events.failed.size(), 1u);
    EXPECT_EQ(events.failed[0].error, Error::UnavailableProduct);
    // This text differs from "this product is not available.", which is the answer when the
    // router's own list rules the product out. Here the list allows it and the store does not.
    EXPECT_EQ(events.failed[0].reason, "selected product is not available.");
    EXPECT_EQ(router->State(), State::PurchaseReady);
}

TEST_F(LocalPurchaseRouterTest, ReceiptThatFailsValidationIsReportedAndStillFinished) {
    struct Case {
        std::string name;
        bool otherKey;
        std::string bundle;
    } cases[] = {{"bad signature", true, "velder.test"}, {"another app", false, "another.app"}};
    for (const auto& c : cases) {
        events = {};
        OpenStore();
        // The first case checks a genuine receipt against an unrelated key; the second uses the
        // right key but expects another bundle. Either mismatch alone makes the receipt invalid.
        const auto key = c.otherKey ? GenerateStoreKeyPair()->publicKeyPem : *store->PublicKeyPem();
        router = Create(key, c.bundle);
        store->Pump();
        Purchase("100_gold_coins");
        store->Pump();
        ASSERT_EQ(events.failed.size(), 1u) << c.name;
        EXPECT_EQ(events.failed[0].error, Error::InvalidReceipt);
        // The reason names the state at the moment of validation, Purchasing, although the router
        // is back in PurchaseReady once the failure has been reported.
        EXPECT_EQ(events.failed[0].reason, "receipt validation failed. state:Purchasing");
        EXPECT_TRUE(events.succeeded.empty());
        EXPECT_EQ(router->State(), State::PurchaseReady);
        // Reads the newest transaction, because OnlyTransaction gives nothing as soon as the store
        // holds two.
        EXPECT_EQ(store->Transactions().back().state, TxState::Finished);
    }
}

TEST_F(LocalPurchaseRouterTest, ValidatorThatCannotWorkLeavesThePaidTransactionWithTheStore) {
    StartReady(std::string("not a key"));
    Purchase("100_gold_coins");
    store->Pump();
    ASSERT_EQ(events.failed.size(), 1u);
    EXPECT_EQ(events.failed[0].error, Error::UnknownError);
    EXPECT_EQ(events.failed[0].reason, "receipt validation could not run. state:Purchasing");
    // An unusable key says nothing about the receipt, so the payment must not be closed. Finishing
    // it here would leave the next router nothing to deliver.
    EXPECT_EQ(OnlyTransaction()->state, TxState::Pending);

    // With the right key, the next router gets it and finishes it.
    Events later;
    // Swapping with an empty object clears the recorded events, so the list checked below holds
    // what the new router reports.
    std::swap(events, later);
    router = Create();
    store->Pump();
    // The new router has no purchase in progress, so the transaction comes as a background one,
    // identified by product id and not by purchase id.
    EXPECT_EQ(events.background, std::vector<std::string>{"100_gold_coins"});
    EXPECT_EQ(OnlyTransaction()->state, TxState::Finished);
}

TEST_F(LocalPurchaseRouterTest, BackgroundTransactionsAreReportedWhenValidAndFinishedEitherWay) {
    StartReady();
    // The store is given its own id, coins_1000, and the router translates it back to
    // 1000_gold_coins for the callback.
    const auto valid = store->AddBackgroundTransaction("coins_1000");
    store->Pump();
    EXPECT_EQ(events.background, std::vector<std::string>{"1000_gold_coins"});
    EXPECT_EQ(store->Transaction(valid)->state, TxState::Finished);

    // A router holding another key finds the next one invalid and finishes it silently.
    router = Create(GenerateStoreKeyPair()->publicKeyPem);
    // Readies the new router before the next transaction is added, so that one arrives as a
    // background purchase and not during initialisation.
    store->Pump();
    const auto invalid = store->AddBackgroundTransaction("coins_100");
    store->Pump();
    // The events were not reset, so a size of 1 means the invalid transaction added no report. The
    // log is where its rejection can be seen.
    EXPECT_EQ(events.background.size(), 1u);
    EXPECT_EQ(store->Transaction(invalid)->state, TxState::Finished);
    EXPECT_TRUE(log.ContainsSubstring("LocalPurchaseRouter receipt invalid: the receipt's signature is invalid"));
}

TEST_F(LocalPurchaseRouterTest, StoreFailuresAreMappedToThisRoutersErrors) {
    struct Case {
        int reason;
        Error error;
        std::string text;
    } cases[] = {
        {0, Error::StoreIAP_Purchase_PurchasingUnavailable, "The system purchasing feature is unavailable."},
        {1, Error::StoreIAP_Purchase_ExistingPurchasePending,
         "A purchase was already in progress when a new purchase was requested."},
        {2, Error::StoreIAP_Purchase_ProductUnavailable, "The product is not available to purchase on the store."},
        {3, Error::StoreIAP_Purchase_SignatureInvalid, "Signature validation of the purchase's receipt failed."},
        {4, Error::StoreIAP_Purchase_UserCancelled, "The user opted to cancel rather than proceed with the purchase."},
        {5, Error::StoreIAP_Purchase_PaymentDeclined, "There was a problem with the payment."},
        {6, Error::StoreIAP_Purchase_DuplicateTransaction,
         "A duplicate transaction error when the transaction has already been completed successfully."},
        {7, Error::StoreIAP_Purchase_Unknown, "A catch-all for unrecognized purchase problems."},
        {99, Error::StoreIAP_Purchase_Unknown, ""},
    };
    // One router serves all cases. Each failure must bring it back to PurchaseReady, or the next
    // purchase would be refused before reaching the store.
    StartReady();
    for (const auto& c : cases) {
        events.failed.clear();
        store->Backend().ScriptPurchase(Outcome::Fail(static_cast<PurchaseFailureReason>(c.reason)));
        Purchase("100_gold_coins");
        store->Pump();
        ASSERT_EQ(events.failed.size(), 1u) << c.reason;
        EXPECT_EQ(events.failed[0].error, c.error);
        EXPECT_EQ(events.failed[0].reason, c.text);
        EXPECT_EQ(router->State(), State::PurchaseReady);
    }
}

TEST_F(LocalPurchaseRouterTest, StoreFailureOutsideThePurchaseLogsAndStillCallsTheFailure) {
    StartReady();
    Purchase("100_gold_coins", "p");
    store->Pump();
    ASSERT_EQ(events.succeeded.size(), 1u);
    const auto finished = OnlyTransaction();
    platform::store::Product same;
    same.transactionID = finished->transactionId;
    // Calls the store's failure handler directly while no purchase is running, with the id of a
    // transaction that is already finished. The failure callback given for the earlier purchase
    // still runs, so a caller can get a failure after its success.
    router->OnPurchaseFailed(same, PurchaseFailureReason::UserCancelled);
    EXPECT_TRUE(log.Contains("ここにくるケースを見切れていない2。"));
    ASSERT_EQ(events.failed.size(), 1u);
    EXPECT_EQ(events.failed[0].error, Error::StoreIAP_Purchase_UserCancelled);
    EXPECT_EQ(router->State(), State::PurchaseReady);
}

TEST_F(LocalPurchaseRouterTest, CompletionAfterAReportedFailureIsReportedAndKeptPending) {
    StartReady();
    // The store first reports a cancellation and then completes the same purchase, so a paid
    // transaction arrives when the router is no longer purchasing.
    store->Backend().ScriptPurchase(Outcome::FailThenComplete(PurchaseFailureReason::UserCancelled));
    Purchase("100_gold_coins", "p");
    store->Pump();
    store->Pump();
    ASSERT_EQ(events.failed.size(), 2u);
    EXPECT_EQ(events.failed[1].error, Error::UnknownError);
    // The state in the text is PurchaseReady because the first failure had already ended the
    // purchase. The same callback is called a second time, so callers must cope with two failures
    // for one purchase id.
    EXPECT_EQ(events.failed[1].reason, "failed to deploy purchased item case 3. state:PurchaseReady");
    // The transaction is left unfinished, so the store still holds the paid purchase after both
    // failures.
    EXPECT_EQ(OnlyTransaction()->state, TxState::Pending);
}

}  // namespace
}  // namespace store_only_testing
