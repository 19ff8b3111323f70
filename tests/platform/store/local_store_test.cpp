/*
 * Drives the local store through whole purchases: initialise, buy, pump, deliver, confirm and
 * restart. Requests are made through the controller that the listener receives, and purchase
 * results reach the listener when the store is pumped, so tests script the backend first, then
 * ask, then pump. Transactions and keys live in the scratch directory, which is why building a new
 * store on the same settings stands for an app restart. The last suite takes a receipt from such a
 * purchase and runs it through the validator.
 */
#include "platform/store/local_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/store/receipt.h"
#include "platform/store/receipt_validator.h"
#include "platform/store/store_keys.h"
#include "tests/platform/store/recording_listener.h"
#include "tests/support/lifetime_counter.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

namespace store_testing {
namespace {

using Outcome = LocalStoreBackend::PurchaseOutcome;
using State = StoreTransaction::State;

// Each product has the app's own id and an id per store name. Settings names "GooglePlay", so
// "100_gold_coins" resolves to "coins_100" and the "Other" entry must not be picked.
ConfigurationBuilder CoinConfiguration() {
    auto builder = ConfigurationBuilder::Instance(StandardPurchasingModule::Instance());
    builder.AddProduct("100_gold_coins", ProductType::Consumable, {{"GooglePlay", "coins_100"}, {"Other", "x"}});
    builder.AddProduct("1000_gold_coins", ProductType::Consumable, {{"GooglePlay", "coins_1000"}});
    return builder;
}

class LocalStoreTest : public ::testing::Test {
protected:
    // Returns equal values at each call, so every store built from it within one test shares a
    // directory, and with it the keys and transactions.
    StoreSettings Settings() const { return StoreSettings{scratch / "store", "GooglePlay", "velder.test"}; }

    // A store on the scratch directory and an initialised listener.
    std::shared_ptr<RecordingListener> StartStore() {
        // The new store is built before the assignment destroys the old one. Tests that need the
        // old one gone first call reset themselves.
        store = std::make_unique<LocalStore>(Settings());
        auto listener = std::make_shared<RecordingListener>();
        store->Initialize(listener, CoinConfiguration());
        // This pump reports the initialisation and also delivers pending transactions left in the
        // directory, so a listener returned after a restart may already have entries in processed.
        store->Pump();
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns one.
        EXPECT_TRUE(listener->controller);
        return listener;
    }
    // Returns the controller's own product object, not a copy. InitiatePurchase writes the
    // transaction id into it, which is how tests learn the id before the pump.
    std::shared_ptr<Product> Coins(RecordingListener& listener) {
        return listener.controller->Products().WithID("100_gold_coins");
    }

    // Members are destroyed in reverse order, so the store goes first, while the log capture and
    // its directory still exist.
    testing_support::ScratchDir scratch;
    testing_support::LogCapture log;
    std::unique_ptr<LocalStore> store;
};

TEST_F(LocalStoreTest, InitialisationReportsAtThePumpWithTheConfiguredProducts) {
    // Built by hand rather than with StartStore, because availability has to be set before
    // Initialize.
    store = std::make_unique<LocalStore>(Settings());
    store->Backend().SetProduct("coins_100", LocalStoreBackend::Availability::Available);
    store->Backend().SetProduct("coins_1000", LocalStoreBackend::Availability::Unavailable);
    auto listener = std::make_shared<RecordingListener>();
    store->Initialize(listener, CoinConfiguration());
    EXPECT_EQ(listener->initializedCount, 0) << "nothing is said before the pump";
    store->Pump();
    ASSERT_EQ(listener->initializedCount, 1);
    const auto& products = listener->controller->Products();
    ASSERT_EQ(products.All().size(), 2u);
    EXPECT_EQ(products.WithID("100_gold_coins")->definition.storeSpecificId, "coins_100");
    EXPECT_TRUE(products.WithID("100_gold_coins")->availableToPurchase);
    // One available product is enough for initialisation to succeed; the other stays in the list,
    // marked as not for sale.
    EXPECT_FALSE(products.WithID("1000_gold_coins")->availableToPurchase);
    EXPECT_EQ(products.WithID("missing"), nullptr);
}

TEST_F(LocalStoreTest, InitialisationFailsAsScriptedOrWithoutAnyKnownProduct) {
    const int scripted[] = {0, 1, 2, 9};
    for (int reason : scripted) {
        // A new store for each reason keeps one round's script and listener out of the next.
        LocalStore local(Settings());
        local.Backend().ScriptInitialization(
            LocalStoreBackend::InitializationOutcome::Fail(static_cast<InitializationFailureReason>(reason)));
        auto listener = std::make_shared<RecordingListener>();
        local.Initialize(listener, CoinConfiguration());
        local.Pump();
        ASSERT_EQ(listener->initializeFailures.size(), 1u) << reason;
        // Compared as numbers, so a reason has to arrive exactly as scripted, whatever its value.
        EXPECT_EQ(static_cast<int>(listener->initializeFailures[0]), reason);
        EXPECT_EQ(listener->initializedCount, 0);
    }
    LocalStore unknown(Settings());
    // Declaring one product makes the undeclared ones unknown: neither "coins_100" nor
    // "coins_1000" is "something_else", so nothing is left to sell. Stores with no declaration at
    // all, as in StartStore, do sell the configured products.
    unknown.Backend().SetProduct("something_else", LocalStoreBackend::Availability::Available);
    auto listener = std::make_shared<RecordingListener>();
    unknown.Initialize(listener, CoinConfiguration());
    unknown.Pump();
    ASSERT_EQ(listener->initializeFailures.size(), 1u);
    EXPECT_EQ(listener->initializeFailures[0], InitializationFailureReason::NoProductsAvailable);
}

TEST_F(LocalStoreTest, CompletedPurchaseCarriesASignedReceiptAndStaysPendingUntilConfirmed) {
    auto listener = StartStore();
    auto coins = Coins(*listener);
    listener->controller->InitiatePurchase(coins, "ticket-1");
    const std::string transactionId = coins->transactionID;
    EXPECT_FALSE(transactionId.empty()) << "the purchase has its id from the start";
    EXPECT_TRUE(listener->processed.empty());
    store->Pump();

    ASSERT_EQ(listener->processed.size(), 1u);
    // Refers into the listener's vector, so it stays valid only while no further purchase is
    // delivered; this test does not pump again.
    const Product& delivered = listener->processed[0];
    EXPECT_EQ(delivered.transactionID, transactionId);
    EXPECT_EQ(delivered.definition.id, "100_gold_coins");
    const auto receipt = VerifyReceipt(*store->PublicKeyPem(), delivered.receipt);
    ASSERT_TRUE(receipt);
    // The receipt holds the store name, both product ids, the transaction id, the caller's payload
    // and the bundle id from the settings. Comparing all of it at once catches swapped fields.
    EXPECT_EQ(*receipt,
              (Receipt{"GooglePlay", "100_gold_coins", "coins_100", transactionId, "ticket-1", "velder.test"}));
    EXPECT_EQ(store->Transaction(transactionId)->state, State::Pending);

    listener->controller->ConfirmPendingPurchase(delivered);
    EXPECT_EQ(store->Transaction(transactionId)->state, State::Finished);
    EXPECT_EQ(store->Transaction(transactionId)->confirmations, 1);
    // Confirming again is tolerated: it is counted and logged, and needs no pump to take effect.
    listener->controller->ConfirmPendingPurchase(delivered);
    EXPECT_EQ(store->Transaction(transactionId)->confirmations, 2);
    EXPECT_TRUE(log.ContainsSubstring("store: transaction already finished"));
}

TEST_F(LocalStoreTest, AnswerCompleteFinishesTheTransactionAtOnce) {
    auto listener = StartStore();
    // Has to be set before the pump, since ProcessPurchase is called from there and returns this
    // value.
    listener->answer = PurchaseProcessingResult::Complete;
    listener->controller->InitiatePurchase(Coins(*listener), "t");
    store->Pump();
    ASSERT_EQ(listener->processed.size(), 1u);
    EXPECT_EQ(store->Transaction(listener->processed[0].transactionID)->state, State::Finished);
    // The count covers explicit ConfirmPendingPurchase calls only, so finishing through the answer
    // leaves it at 0.
    EXPECT_EQ(store->Transaction(listener->processed[0].transactionID)->confirmations, 0);
}

TEST_F(LocalStoreTest, UnconfirmedTransactionIsDeliveredAgainAfterARestartUntilConfirmed) {
    std::string transactionId;
    {
        auto listener = StartStore();
        listener->controller->InitiatePurchase(Coins(*listener), "ticket-9");
        store->Pump();
        ASSERT_EQ(listener->processed.size(), 1u);
        transactionId = listener->processed[0].transactionID;
        store.reset();  // the app is killed before it confirms
    }
    auto again = StartStore();
    ASSERT_EQ(again->processed.size(), 1u);
    EXPECT_EQ(again->processed[0].transactionID, transactionId);
    // The payload comes from the first run, so it must be stored with the transaction. That the
    // receipt verifies also shows that the key pair outlived the restart.
    EXPECT_EQ(VerifyReceipt(*store->PublicKeyPem(), again->processed[0].receipt)->payload, "ticket-9");
    again->controller->ConfirmPendingPurchase(again->processed[0]);

    // No reset here: this store has only the shared directory to learn from that the transaction
    // was confirmed.
    auto third = StartStore();
    EXPECT_TRUE(third->processed.empty());
    EXPECT_EQ(store->Transaction(transactionId)->state, State::Finished);
}

TEST_F(LocalStoreTest, EveryInitialisationRedeliversPendingTransactionsInOrder) {
    auto listener = StartStore();
    // Takes the store's product id and needs no request from the listener. The product delivered
    // for "coins_1000" is mapped back to "1000_gold_coins".
    const std::string first = store->AddBackgroundTransaction("coins_100", "a");
    const std::string second = store->AddBackgroundTransaction("coins_1000", "b");
    store->Pump();
    ASSERT_EQ(listener->processed.size(), 2u);
    auto next = std::make_shared<RecordingListener>();
    // A second Initialize on the same living store counts as a new start for delivery: both
    // transactions are still unconfirmed, so the new listener gets them again, oldest first.
    store->Initialize(next, CoinConfiguration());
    store->Pump();
    ASSERT_EQ(next->processed.size(), 2u);
    EXPECT_EQ(next->processed[0].transactionID, first);
    EXPECT_EQ(next->processed[1].transactionID, second);
    EXPECT_EQ(next->processed[1].definition.id, "1000_gold_coins");
    EXPECT_EQ(listener->processed.size(), 2u) << "the older initialisation is not told again";
}

TEST_F(LocalStoreTest, FailedPurchasesReportTheirReasonWithTheTransactionIdAndChargeNothing) {
    const int reasons[] = {0, 1, 2, 3, 4, 5, 6, 7, 42};
    auto listener = StartStore();
    for (int reason : reasons) {
        // Scripted before InitiatePurchase in each round. The purchase is over after the pump, so
        // the next round can buy the same product without being refused as already pending.
        store->Backend().ScriptPurchase(Outcome::Fail(static_cast<PurchaseFailureReason>(reason)));
        auto coins = Coins(*listener);
        listener->controller->InitiatePurchase(coins, "t");
        store->Pump();
        ASSERT_FALSE(listener->failures.empty());
        const auto& failure = listener->failures.back();
        EXPECT_EQ(static_cast<int>(failure.reason), reason);
        ASSERT_TRUE(failure.product);
        // A failed purchase has an id as well, so the app can match the failure to the attempt it
        // started.
        EXPECT_EQ(failure.product->transactionID, coins->transactionID);
    }
    EXPECT_EQ(listener->failures.size(), std::size(reasons));
    EXPECT_TRUE(listener->processed.empty());
    // Nothing is stored for a plain failure, so a later initialisation has nothing to deliver
    // again.
    EXPECT_TRUE(store->Transactions().empty());
}

// Five requests go in before one pump; four are refused and one is delivered. Failures are checked
// by position, so they must be reported in the order of the requests.
TEST_F(LocalStoreTest, RefusedPurchasesNameTheirReason) {
    store = std::make_unique<LocalStore>(Settings());
    store->Backend().SetProduct("coins_100", LocalStoreBackend::Availability::Available);
    store->Backend().SetProduct("coins_1000", LocalStoreBackend::Availability::Unavailable);
    auto listener = std::make_shared<RecordingListener>();
    store->Initialize(listener, CoinConfiguration());
    store->Pump();
    auto& controller = *listener->controller;

    controller.InitiatePurchase(controller.Products().WithID("1000_gold_coins"), "t");
    // A null product is refused like an unavailable one, and the failure then carries no product
    // at all.
    controller.InitiatePurchase(nullptr, "t");
    controller.InitiatePurchase(Coins(*listener), "first");
    // The first purchase stays open until the pump, so a second one for the same product is
    // refused and does not replace it: the receipt below still carries "first".
    controller.InitiatePurchase(Coins(*listener), "second while the first is open");
    // The byte 0xff never occurs in UTF-8, so this payload cannot go into a receipt. It is
    // reported as Unknown and not as ExistingPurchasePending, although the same product is still
    // open.
    controller.InitiatePurchase(controller.Products().WithID("100_gold_coins"), std::string("\xff", 1));
    store->Pump();
    ASSERT_EQ(listener->failures.size(), 4u);
    EXPECT_EQ(listener->failures[0].reason, PurchaseFailureReason::ProductUnavailable);
    EXPECT_EQ(listener->failures[1].reason, PurchaseFailureReason::ProductUnavailable);
    EXPECT_FALSE(listener->failures[1].product);
    EXPECT_EQ(listener->failures[2].reason, PurchaseFailureReason::ExistingPurchasePending);
    EXPECT_EQ(listener->failures[3].reason, PurchaseFailureReason::Unknown);
    ASSERT_EQ(listener->processed.size(), 1u);
    EXPECT_EQ(VerifyReceipt(*store->PublicKeyPem(), listener->processed[0].receipt)->payload, "first");
}

TEST_F(LocalStoreTest, FailedYetChargedPurchaseCompletesOnePumpLater) {
    auto listener = StartStore();
    // Models a payment that goes through although the app was told it failed. The first pump
    // reports the failure and stores the transaction as Pending; the second delivers it.
    store->Backend().ScriptPurchase(Outcome::FailThenComplete(PurchaseFailureReason::UserCancelled));
    auto coins = Coins(*listener);
    listener->controller->InitiatePurchase(coins, "t");
    store->Pump();
    ASSERT_EQ(listener->failures.size(), 1u);
    EXPECT_TRUE(listener->processed.empty());
    EXPECT_EQ(store->Transaction(coins->transactionID)->state, State::Pending) << "on disk before it is delivered";
    store->Pump();
    ASSERT_EQ(listener->processed.size(), 1u);
    // The same id in both reports lets the app see that the failed attempt and the later delivery
    // are one purchase.
    EXPECT_EQ(listener->processed[0].transactionID, listener->failures[0].product->transactionID);
}

TEST_F(LocalStoreTest, DeferredPurchaseCompletesWhenTheStoreIsToldEvenAfterARestart) {
    std::string transactionId;
    {
        auto listener = StartStore();
        store->Backend().ScriptPurchase(Outcome::CompleteLater());
        auto coins = Coins(*listener);
        listener->controller->InitiatePurchase(coins, "later");
        // Copied out because the product belongs to the store and listener of this scope, while
        // the id is needed after the restart.
        transactionId = coins->transactionID;
        store->Pump();
        EXPECT_TRUE(listener->processed.empty());
        EXPECT_TRUE(listener->failures.empty());
        // Deferred is a stored state of its own: neither success nor failure is reported, and
        // unlike Pending it is not delivered at initialisation.
        EXPECT_EQ(store->Transaction(transactionId)->state, State::Deferred);
        store.reset();
    }
    auto listener = StartStore();
    EXPECT_TRUE(listener->processed.empty()) << "a deferred purchase is not paid yet";
    // Returns how many deferred transactions became paid, here one. The delivery still waits for
    // the next pump.
    EXPECT_EQ(store->CompleteDeferred(), 1u);
    store->Pump();
    ASSERT_EQ(listener->processed.size(), 1u);
    EXPECT_EQ(listener->processed[0].transactionID, transactionId);
    EXPECT_EQ(VerifyReceipt(*store->PublicKeyPem(), listener->processed[0].receipt)->payload, "later");
}

TEST_F(LocalStoreTest, PurchaseCompletedInTheBackgroundArrivesAfterTheNextInitialisation) {
    auto listener = StartStore();
    store->Backend().ScriptPurchase(Outcome::CompleteInBackground());
    auto coins = Coins(*listener);
    listener->controller->InitiatePurchase(coins, "bg");
    store->Pump();
    // The second pump sets this outcome apart from FailThenComplete, which would deliver here.
    // Only a new initialisation brings this purchase out.
    store->Pump();
    EXPECT_TRUE(listener->processed.empty());
    EXPECT_TRUE(listener->failures.empty());
    auto next = std::make_shared<RecordingListener>();
    store->Initialize(next, CoinConfiguration());
    store->Pump();
    ASSERT_EQ(next->processed.size(), 1u);
    EXPECT_EQ(next->processed[0].transactionID, coins->transactionID);
}

TEST_F(LocalStoreTest, OlderInitialisationStillHearsOfItsOwnPurchaseAndIsThenLetGo) {
    auto old = StartStore();
    // The new listener keeps its default answer, Pending. A Finished state below can therefore
    // come only from the old listener's Complete.
    old->answer = PurchaseProcessingResult::Complete;
    auto coins = Coins(*old);
    old->controller->InitiatePurchase(coins, "old");
    auto next = std::make_shared<RecordingListener>();
    // Called before any pump, so the old purchase is still open when the newer initialisation
    // takes over.
    store->Initialize(next, CoinConfiguration());
    // Watches the listener without keeping it alive. The listener holds its controller, so a
    // controller that owned the listener in turn would form a cycle and the pointer would never
    // expire.
    std::weak_ptr<RecordingListener> watched = old;
    old.reset();  // the app drops the old listener while its purchase runs
    EXPECT_FALSE(watched.expired()) << "kept while its purchase runs";
    store->Pump();
    EXPECT_EQ(store->Transaction(coins->transactionID)->state, State::Finished) << "its own listener answered";
    EXPECT_TRUE(next->processed.empty());
    EXPECT_TRUE(watched.expired()) << "released once nothing of it runs";
}

TEST_F(LocalStoreTest, OlderInitialisationHeldByTheAppKeepsWorking) {
    auto old = StartStore();
    auto next = std::make_shared<RecordingListener>();
    store->Initialize(next, CoinConfiguration());
    // Two pumps give the store the chance to let go of the old initialisation, which has nothing
    // running. The app still holds it, so its controller must go on working and report to its own
    // listener.
    store->Pump();
    store->Pump();
    old->controller->InitiatePurchase(Coins(*old), "old");
    store->Pump();
    EXPECT_EQ(old->processed.size(), 1u);
    EXPECT_TRUE(next->processed.empty());
}

TEST_F(LocalStoreTest, KeysAreKeptAcrossRestartsAndThePublicKeyIsReadable) {
    StartStore();
    // A copy of the text, so it can still be compared once the store is gone.
    const auto publicKey = *store->PublicKeyPem();
    store.reset();
    StartStore();
    EXPECT_EQ(*store->PublicKeyPem(), publicKey);
    // The public key can be read from the directory alone, without a store.
    EXPECT_EQ(StoreKeys::ReadPublicKeyPem(Settings().directory), publicKey);
    const auto mode = std::filesystem::status(StoreKeys::PrivateKeyFile(Settings().directory)).permissions();
    // The mask drops special bits such as set-user-id and leaves the nine access bits, which must
    // be exactly 0600: the owner may read and write, nobody else anything.
    EXPECT_EQ(mode & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(LocalStoreTest, UnreadableTransactionFileIsKeptAsideNotOverwritten) {
    std::filesystem::create_directories(Settings().directory);
    // Cut-off JSON, as an interrupted write would leave it. The temporary stream closes at once,
    // so the store finds the text on disk.
    std::ofstream(Settings().directory / "transactions.json") << "{ torn";
    auto listener = StartStore();
    listener->controller->InitiatePurchase(Coins(*listener), "t");
    store->Pump();
    int aside = 0;
    // Only the fixed start of the name is compared, because the store adds a suffix. Exactly one
    // such file means that saving the new purchase did not move anything aside a second time.
    for (const auto& entry : std::filesystem::directory_iterator(Settings().directory))
        if (entry.path().filename().string().starts_with("transactions.json.unreadable-")) ++aside;
    EXPECT_EQ(aside, 1);
    EXPECT_TRUE(log.ContainsSubstring("store: transaction file unreadable"));
    EXPECT_EQ(store->Transactions().size(), 1u);
}

TEST_F(LocalStoreTest, ControllerOfAStoreThatIsGoneDoesNothing) {
    auto listener = StartStore();
    auto coins = Coins(*listener);
    // The listener keeps the controller and the test keeps the product, so both outlive the store.
    // The controller must notice that the store is gone, log it and return, without a failure
    // report.
    store.reset();
    listener->controller->InitiatePurchase(coins, "t");
    listener->controller->ConfirmPendingPurchase(*coins);
    EXPECT_TRUE(log.ContainsSubstring("store: purchase started on a store that is gone"));
}

// Adds nothing to the fixture; it only gives the validator tests a suite name of their own.
class ReceiptValidatorTest : public LocalStoreTest {};

TEST_F(ReceiptValidatorTest, ChecksSignatureAndBundle) {
    auto listener = StartStore();
    listener->controller->InitiatePurchase(Coins(*listener), "t");
    store->Pump();
    const std::string receipt = listener->processed.at(0).receipt;
    const auto other = *GenerateStoreKeyPair();
    using O = ReceiptValidation::Outcome;
    // Each row after the first changes one input of the valid one. A foreign key, another bundle
    // or an unreadable receipt is a SecurityError; a key that cannot be used at all is an
    // OtherError, since it says nothing about the receipt.
    struct Case {
        std::string key;
        std::string bundle;
        std::string receipt;
        O outcome;
    } cases[] = {
        {*store->PublicKeyPem(), "velder.test", receipt, O::Valid},
        {other.publicKeyPem, "velder.test", receipt, O::SecurityError},
        {*store->PublicKeyPem(), "another.app", receipt, O::SecurityError},
        {*store->PublicKeyPem(), "velder.test", "not a receipt", O::SecurityError},
        {"no key", "velder.test", receipt, O::OtherError},
    };
    for (const auto& c : cases) {
        const auto result = CrossPlatformValidator(c.key, c.bundle).Validate(c.receipt);
        EXPECT_EQ(result.outcome, c.outcome) << c.bundle << " " << c.receipt.substr(0, 20);
        // The receipt's contents are handed out for Valid only, so callers cannot read fields of a
        // refused one.
        EXPECT_EQ(result.receipt.has_value(), c.outcome == O::Valid);
    }
}

}  // namespace
}  // namespace store_testing
