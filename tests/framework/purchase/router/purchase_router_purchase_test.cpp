/*
 * Drives purchases through a ready router and checks what the app, the game server and the store
 * each see of them. A test scripts the next behaviour of the store or the desk, commits a purchase
 * and runs frames until the expected change, so scripting has to come before the step that is to
 * meet it. The central rule is that a store transaction is confirmed only after the server has
 * accepted it, and that a charge not yet accepted stays pending for a later router. Tests with a
 * second router mostly give it its own RouterEvents, which shows whose callbacks ran.
 */
#include <nlohmann/json.hpp>
#include <regex>

#include "platform/store/receipt.h"
#include "tests/framework/purchase/router/purchase_router_fixture.h"
#include "tests/support/log_capture.h"

namespace purchase_testing {
namespace {

using platform::store::LocalStoreBackend;
using platform::store::PurchaseFailureReason;
using TxState = platform::store::StoreTransaction::State;

class PurchaseRouterPurchaseTest : public PurchaseRouterFixture {
protected:
    // Readying sends one request of its own, so the recorded connection ids already hold one entry
    // when a test begins.
    void SetUp() override { StartReadyRouter(); }

    // Looks only at the fixture's `events`. An old outcome counts as settled, so a test with
    // several purchases must clear the lists or wait for a count.
    bool Settled() const { return !events.succeeded.empty() || !events.failed.empty(); }
    bool RunUntilSettled() {
        return RunUntil([&] { return Settled(); });
    }
    nlohmann::json Body(const ReceivedRequest& request) const { return nlohmann::json::parse(request.body); }
};

TEST_F(PurchaseRouterPurchaseTest, TicketStorePurchaseReceiptThenConfirmation) {
    Purchase("100_gold_coins", "p-1");
    ASSERT_TRUE(RunUntilSettled());
    ASSERT_EQ(events.succeeded, std::vector<std::string>{"p-1"});
    EXPECT_TRUE(events.failed.empty());
    EXPECT_EQ(router->State(), State::PurchaseReady);

    const auto tickets = Requests(kTicketPath);
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].body, "100_gold_coins");
    const auto receipts = Requests(kReceiptPath);
    ASSERT_EQ(receipts.size(), 1u);
    const auto body = Body(receipts[0]);
    // Checked on the raw text, because parsing would hide the member order and the spacing.
    EXPECT_EQ(receipts[0].body.rfind("{\"ticketId\":\"ticket-1\",\"data\":", 0), 0u) << "compact, in member order";
    // Verifying with the store's own key shows that the router passed the signed receipt on
    // unchanged.
    const auto receipt = platform::store::VerifyReceipt(*app->store.PublicKeyPem(), body["data"].get<std::string>());
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->payload, "ticket-1") << "the ticket id is the purchase's payload";
    EXPECT_EQ(receipt->storeSpecificId, "coins_100");

    const auto transaction = OnlyTransaction();
    ASSERT_TRUE(transaction);
    EXPECT_EQ(transaction->state, TxState::Finished);
    // Finished with exactly one confirmation: the router told the store once, after the desk's
    // 200.
    EXPECT_EQ(transaction->confirmations, 1);
    EXPECT_EQ(desk.Granted(), std::vector<std::string>{transaction->transactionId});

    const std::string guid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
    const auto ids = ConnectionIds();
    // One id each for the ready, ticket and receipt requests. Confirming with the store sends
    // nothing to the server.
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_TRUE(std::regex_match(ids[1], std::regex("purchase_start_" + guid))) << ids[1];
    EXPECT_TRUE(std::regex_match(ids[2], std::regex("purchase_succeeded_" + guid))) << ids[2];
    EXPECT_TRUE(log.Contains("PurchaseAsync p1 reachability:Reachable"));
    EXPECT_TRUE(log.Contains("PurchaseAsync verifiedProduct.isAvailableToThisPlayer=False"));
}

TEST_F(PurchaseRouterPurchaseTest, RefusedPurchasesAskForNoTicketAndChangeNoState) {
    // The rows cover an available product while offline, an id not in the list, a listed product
    // marked as unavailable, and an id that differs only in case, since ids are matched exactly.
    struct Case {
        std::string productId;
        bool offline;
        Error error;
        std::string reason;
    } cases[] = {
        {"100_gold_coins", true, Error::Offline, "network is offline."},
        {"missing", false, Error::UnavailableProduct, "this product is not available. productId:missing"},
        {"10000_gold_coins", false, Error::UnavailableProduct,
         "this product is not available. productId:10000_gold_coins"},
        {"100_GOLD_COINS", false, Error::UnavailableProduct, "this product is not available. productId:100_GOLD_COINS"},
    };
    for (const auto& c : cases) {
        // Without clearing, the failure of the row before would make RunUntilSettled return at
        // once.
        events.failed.clear();
        network.SetReachability(c.offline ? platform::store::NetworkReachability::NotReachable
                                          : platform::store::NetworkReachability::Reachable);
        Purchase(c.productId, "p-" + c.productId);
        ASSERT_TRUE(RunUntilSettled()) << c.productId;
        ASSERT_EQ(events.failed.size(), 1u);
        EXPECT_EQ(events.failed[0].purchaseId, "p-" + c.productId);
        EXPECT_EQ(events.failed[0].error, c.error);
        // The code is -1 because the router refused by itself and there is no HTTP status to pass
        // on.
        EXPECT_EQ(events.failed[0].code, -1);
        EXPECT_EQ(events.failed[0].reason, c.reason);
        EXPECT_EQ(router->State(), State::PurchaseReady);
    }
    // Checked once after all rows: four refusals and not one ticket request.
    EXPECT_TRUE(Requests(kTicketPath).empty());
    EXPECT_TRUE(events.succeeded.empty());
}

TEST_F(PurchaseRouterPurchaseTest, SecondPurchaseWhileOneRunsIsRefusedAndTheFirstGoesOn) {
    // While the ticket request runs, then while the store purchase runs.
    server.Respond("POST", kTicketPath, TestResponse::Held(TestResponse::Text(200, "ticket-held")));
    // The store purchase stays open until CompleteDeferred, which gives the test a stable
    // Purchasing state to interrupt.
    app->store.Backend().ScriptPurchase(Outcome::CompleteLater());
    Purchase("100_gold_coins", "first");
    ASSERT_TRUE(RunUntil([&] { return router->State() == State::GettingTransaction; }));
    // The state changes before the request has reached the server. ReleaseHeld needs a request
    // that is already held, so the test waits for it.
    ASSERT_TRUE(server.WaitForHeld(1));
    Purchase("1000_gold_coins", "second");
    ASSERT_TRUE(RunUntil([&] { return events.failed.size() == 1; }));
    server.ReleaseHeld();
    ASSERT_TRUE(RunUntil([&] { return router->State() == State::Purchasing; }));
    Purchase("1000_gold_coins", "third");
    ASSERT_TRUE(RunUntil([&] { return events.failed.size() == 2; }));
    for (const auto& failure : events.failed) {
        EXPECT_EQ(failure.error, Error::AlreadyPurchasing);
        EXPECT_EQ(failure.code, -1);
        EXPECT_EQ(failure.reason, "purchasing another product now. wait then retry.");
    }
    EXPECT_EQ(events.failed[0].purchaseId, "second");
    EXPECT_TRUE(log.Contains("PurchaseAsync p2 routerState=GettingTransaction"));

    // One deferred purchase completes, which shows that the two refused ones never got as far as
    // the store.
    EXPECT_EQ(app->store.CompleteDeferred(), 1u);
    ASSERT_TRUE(RunUntil([&] { return !events.succeeded.empty(); }));
    EXPECT_EQ(events.succeeded, std::vector<std::string>{"first"});
    EXPECT_EQ(Requests(kTicketPath).size(), 1u);
}

TEST_F(PurchaseRouterPurchaseTest, TicketAnsweredWithAnErrorEndsInTicketGetErrorAndReadiesAgain) {
    // 299 counts as an error although it is a 2xx status, and its reason is empty. The other two
    // put the answer's body, "boom", after the prefix.
    struct Case {
        int status;
        std::string reason;
    } cases[] = {{500, "httpResponseCodeError:boom"}, {404, "httpResponseCodeError:boom"}, {299, ""}};
    // The router classifies with the basic delegates, as when none is given.
    RouterEvents basic;
    auto plain = CreateRouter(basic, Delegates::Absent);
    ASSERT_TRUE(RunUntil([&] { return plain->IsPurchaseReady(); }));
    for (const auto& c : cases) {
        basic.failed.clear();
        server.Respond("POST", kTicketPath, TestResponse::Text(c.status, "boom"));
        Purchase("100_gold_coins", "p", plain, &basic);
        ASSERT_TRUE(RunUntil([&] { return !basic.failed.empty(); })) << c.status;
        EXPECT_EQ(basic.failed[0].error, Error::TicketGetError);
        EXPECT_EQ(basic.failed[0].code, c.status);
        EXPECT_EQ(basic.failed[0].reason, c.reason);
        // Returning to PurchaseReady is also what lets the same router take the next row's
        // purchase.
        EXPECT_EQ(plain->State(), State::PurchaseReady);
    }
    EXPECT_TRUE(basic.succeeded.empty());
    EXPECT_TRUE(app->store.Transactions().empty()) << "no store purchase without a ticket";
}

TEST_F(PurchaseRouterPurchaseTest, TicketAnsweredWith298IsATicket) {
    // 298 is accepted while 299 in the test above is not, so the two tests together fix the upper
    // limit for success.
    server.Respond("POST", kTicketPath, TestResponse::Text(298, "ticket-298"));
    Purchase("100_gold_coins");
    ASSERT_TRUE(RunUntilSettled());
    EXPECT_EQ(events.succeeded.size(), 1u);
    // The desk grants a receipt only if its ticket equals the signed payload, so the success also
    // shows that "ticket-298" was handed to the store as the payload.
    EXPECT_EQ(Body(Requests(kReceiptPath).at(0))["ticketId"], "ticket-298");
}

TEST_F(PurchaseRouterPurchaseTest, ProductTheStoreCannotSellIsRefusedAfterTheTicket) {
    app->store.Backend().SetProduct("coins_100", LocalStoreBackend::Availability::Available);
    // The server's list offers 1000_gold_coins, but the store cannot sell its counterpart
    // coins_1000. Availability is set before `second` is created, so that router readies against
    // it.
    app->store.Backend().SetProduct("coins_1000", LocalStoreBackend::Availability::Unavailable);
    RouterEvents fresh;
    auto second = CreateRouter(fresh);
    ASSERT_TRUE(RunUntil([&] { return second->IsPurchaseReady(); }));
    Purchase("1000_gold_coins", "p", second, &fresh);
    ASSERT_TRUE(RunUntil([&] { return !fresh.failed.empty(); }));
    EXPECT_EQ(fresh.failed[0].error, Error::UnavailableProduct);
    // The error is the same as for a product the list refuses, but the text differs. Together with
    // the one ticket request it shows that the refusal came at the later stage.
    EXPECT_EQ(fresh.failed[0].reason, "selected product is not available.");
    EXPECT_EQ(second->State(), State::PurchaseReady);
    EXPECT_EQ(Requests(kTicketPath).size(), 1u);
    EXPECT_TRUE(Requests(kCancelPath).empty()) << "the ticket is not reported back";
}

TEST_F(PurchaseRouterPurchaseTest, StoreFailuresAreMappedReportedAsCancelledAndRemembered) {
    // Reasons 0 to 7 have a text each. 8 and -3 stand for values the mapping does not know: they
    // must give the Unknown error with an empty text and not break the purchase flow.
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
        {8, Error::StoreIAP_Purchase_Unknown, ""},
        {-3, Error::StoreIAP_Purchase_Unknown, ""},
    };
    // Nothing is cleared between rows, so n is at once the number of failures, of cancel posts and
    // of tickets. In the third row the purchase is "p3" and its ticket "ticket-3".
    std::size_t n = 0;
    for (const auto& c : cases) {
        ++n;
        app->store.Backend().ScriptPurchase(Outcome::Fail(static_cast<PurchaseFailureReason>(c.reason)));
        Purchase("100_gold_coins", "p" + std::to_string(n));
        // The cancel post is waited for as well, since the app's callback may run before the
        // server has received it.
        ASSERT_TRUE(RunUntil([&] { return events.failed.size() == n && Requests(kCancelPath).size() == n; }))
            << c.reason;
        const auto& failure = events.failed.back();
        EXPECT_EQ(failure.error, c.error) << c.reason;
        EXPECT_EQ(failure.code, -1);
        EXPECT_EQ(failure.reason, c.text);
        EXPECT_EQ(router->State(), State::PurchaseReady);
        const auto cancel = Requests(kCancelPath).back();
        // Compared as text built from an ordered object, so the member order, ticketId before
        // reason, is part of the check.
        EXPECT_EQ(cancel.body,
                  nlohmann::ordered_json({{"ticketId", "ticket-" + std::to_string(n)}, {"reason", c.text}}).dump());
    }
    EXPECT_EQ(router->OnMemoryFailedLog().size(), std::size(cases)) << "each failed transaction id keeps its ticket";
    EXPECT_TRUE(events.succeeded.empty());
    EXPECT_TRUE(app->store.Transactions().empty());
}

TEST_F(PurchaseRouterPurchaseTest, StoreFailureOfAnotherTransactionIsIgnored) {
    app->store.Backend().ScriptPurchase(Outcome::CompleteLater());
    Purchase("100_gold_coins");
    ASSERT_TRUE(RunUntil([&] { return router->State() == State::Purchasing; }));
    platform::store::Product other;
    // The product is the one being bought and only the transaction id differs, so a router that
    // matched by product would wrongly end the running purchase.
    other.definition = {"100_gold_coins", "coins_100", platform::store::ProductType::Consumable};
    other.transactionID = "another-transaction";
    router->OnPurchaseFailed(other, PurchaseFailureReason::UserCancelled);
    // A report without any product names no transaction and must be ignored too.
    router->OnPurchaseFailed(std::nullopt, PurchaseFailureReason::UserCancelled);
    // A few frames give a wrong reaction time to show before the absence of one is checked.
    Frames(3);
    EXPECT_EQ(router->State(), State::Purchasing);
    EXPECT_TRUE(events.failed.empty());
    EXPECT_TRUE(router->OnMemoryFailedLog().empty());
}

TEST_F(PurchaseRouterPurchaseTest, CompletionAfterTheStoreReportedFailureGoesToTheServerAsPaid) {
    app->store.Backend().ScriptPurchase(Outcome::FailThenComplete(PurchaseFailureReason::UserCancelled));
    Purchase("100_gold_coins", "p");
    ASSERT_TRUE(RunUntil([&] { return !Requests(kPaidPath).empty(); }));
    // The extra frames would bring out a second outcome, had the late completion been reported to
    // the app as well.
    Frames(5);
    // One outcome for the app: the failure the store reported first.
    ASSERT_EQ(events.failed.size(), 1u);
    EXPECT_EQ(events.failed[0].error, Error::StoreIAP_Purchase_UserCancelled);
    EXPECT_TRUE(events.succeeded.empty());
    EXPECT_TRUE(log.Contains("failed to deploy purchased item case 2. state:PurchaseReady"));
    // The charge is not lost: sent as paid, granted once, then confirmed with the store.
    EXPECT_TRUE(Requests(kReceiptPath).empty());
    // The emptiness test comes first because OnlyTransaction gives nullopt when there is none. The
    // transaction may have left the list or be in another state, as long as it is no longer
    // pending.
    ASSERT_TRUE(RunUntil([&] { return app->store.Transactions().empty() || OnlyTransaction()->state != TxState::Pending; }));
    EXPECT_EQ(desk.Granted().size(), 1u);
}

TEST_F(PurchaseRouterPurchaseTest, ReceiptFailingFourTimesWaitsZeroOneFourSecondsThenRetryFailed) {
    // Four codes for four sends: the first one and three repeats. A fifth send would be granted
    // and would break the expectations below.
    desk.FailReceipts({500, 502, 503, 504});
    Purchase("100_gold_coins", "p");
    ASSERT_TRUE(RunClockUntil([&] { return router->State() == State::RetrySending; }, 1.0));

    // While re-sending, another purchase is refused by name of the state.
    Purchase("1000_gold_coins", "during");
    // RunUntil leaves the clock still, so the repeats cannot run out before this purchase is
    // refused.
    ASSERT_TRUE(RunUntil([&] { return !events.failed.empty(); }));
    EXPECT_EQ(events.failed[0].error, Error::UnknownError);
    EXPECT_EQ(events.failed[0].reason, "state is:RetrySending");

    // The waits add up to 0 + 1 + 4 = 5 seconds, so 10 on the manual clock leaves ample room.
    ASSERT_TRUE(RunClockUntil([&] { return events.failed.size() == 2; }, 10.0));
    const auto times = SendTimes(kReceiptPath);
    ASSERT_EQ(times.size(), 4u);
    // The clock moves in steps of 0.05 and a wait may be off by about a step at either end, so
    // 0.11 allows two steps and a little rounding.
    EXPECT_NEAR(times[1] - times[0], 0.0, 0.11);
    EXPECT_NEAR(times[2] - times[1], 1.0, 0.11);
    EXPECT_NEAR(times[3] - times[2], 4.0, 0.11);
    // Index 0 is the purchase refused in between, "during". The purchase that was being re-sent
    // fails second.
    const auto& failure = events.failed[1];
    EXPECT_EQ(failure.purchaseId, "p");
    EXPECT_EQ(failure.error, Error::RetryFailed);
    // Code and text come from the last answer. The 4 is the desk's count of deliveries for this
    // transaction.
    EXPECT_EQ(failure.code, 504);
    EXPECT_EQ(failure.reason, "httpResponseCodeError:refused 4");
    EXPECT_EQ(router->State(), State::RetryFailed);
    EXPECT_EQ(OnlyTransaction()->state, TxState::Pending) << "never confirmed: the next router sends it as paid";

    Purchase("100_gold_coins", "later");
    ASSERT_TRUE(RunUntil([&] { return events.failed.size() == 3; }));
    EXPECT_EQ(events.failed[2].error, Error::RetryFailed);
    // The same error now carries -1, because this purchase was refused on account of the router's
    // state and nothing was sent for it.
    EXPECT_EQ(events.failed[2].code, -1);
    EXPECT_EQ(events.failed[2].reason, "purchasing completed and send it to server is retried and totally failed.");
    EXPECT_TRUE(events.succeeded.empty());
}

TEST_F(PurchaseRouterPurchaseTest, ReceiptAcceptedOnTheSecondSendConfirmsOnceAndSucceedsOnce) {
    desk.FailReceipts({503});
    Purchase("100_gold_coins", "p");
    // Time hardly has to pass, since the first repeat follows without a wait.
    ASSERT_TRUE(RunClockUntil([&] { return !events.succeeded.empty(); }, 3.0));
    Frames(5);
    EXPECT_EQ(events.succeeded, std::vector<std::string>{"p"});
    EXPECT_TRUE(events.failed.empty());
    EXPECT_EQ(Requests(kReceiptPath).size(), 2u);
    // Two posts but one confirmation: the refused send must not have confirmed anything.
    EXPECT_EQ(OnlyTransaction()->confirmations, 1);
    EXPECT_EQ(OnlyTransaction()->state, TxState::Finished);
    EXPECT_EQ(router->State(), State::PurchaseReady);
}

TEST_F(PurchaseRouterPurchaseTest, ReceiptTimeoutCountsAsAFailedSend) {
    server.Respond("POST", kReceiptPath, TestResponse::Held());
    Purchase("100_gold_coins", "p");
    ASSERT_TRUE(RunUntil([&] { return server.HeldCount() == 1; }));
    // Moved by hand, because RunClockUntil keeps the clock still as long as a request is open. The
    // jump must come after the request has reached the server, or there would be nothing to time
    // out.
    clock.AdvanceSeconds(10.5);
    ASSERT_TRUE(RunUntil([&] { return router->State() == State::RetrySending; }));
}

TEST_F(PurchaseRouterPurchaseTest, BackgroundTransactionIsSentAsPaidAndConfirmedOnlyAfterTheServerAccepted) {
    // Refuses only the first paid post, so the second router's post is granted.
    desk.FailPaid({500});
    const std::string transactionId = app->store.AddBackgroundTransaction("coins_1000");
    ASSERT_TRUE(RunUntil([&] { return Requests(kPaidPath).size() == 1; }));
    // Time for a wrong confirmation or background report to appear after the refusal.
    Frames(5);
    EXPECT_EQ(app->store.Transaction(transactionId)->state, TxState::Pending) << "the server refused it";
    EXPECT_TRUE(events.background.empty());
    // No purchase of this router belongs to the transaction, so it has no ticket to send. The desk
    // accepts an empty one.
    EXPECT_EQ(Body(Requests(kPaidPath)[0])["ticketId"], "");

    // The next router finds it pending and sends it again.
    RouterEvents next;
    auto second = CreateRouter(next);
    ASSERT_TRUE(RunUntil([&] { return !next.background.empty(); }));
    // The callback receives the server's answer as it stands: "paid" and the transaction id.
    EXPECT_EQ(next.background, std::vector<std::string>{"paid " + transactionId});
    EXPECT_EQ(app->store.Transaction(transactionId)->state, TxState::Finished);
    EXPECT_EQ(app->store.Transaction(transactionId)->confirmations, 1);
    // The last id belongs to the newest request. 36 is the length of a GUID in text: 8 + 4 + 4 + 4
    // + 12 digits and 4 hyphens.
    EXPECT_TRUE(std::regex_match(ConnectionIds().back(), std::regex("purchase_paid_.{36}")));
}

TEST_F(PurchaseRouterPurchaseTest, FailedPurchaseThatCompletesLaterIsPaidWithItsRememberedTicket) {
    app->store.Backend().ScriptPurchase(Outcome::FailThenCompleteLater(PurchaseFailureReason::PaymentDeclined));
    Purchase("100_gold_coins", "declined");
    ASSERT_TRUE(RunUntil([&] { return events.failed.size() == 1; }));
    ASSERT_EQ(router->OnMemoryFailedLog().size(), 1u);
    // The log maps the failed transaction's id to its ticket, which is the only link back to the
    // purchase once a new one begins.
    EXPECT_EQ(router->OnMemoryFailedLog().begin()->second, "ticket-1");

    // A new purchase clears the purchase in progress; the old payment settles meanwhile.
    server.Respond("POST", kTicketPath, TestResponse::Held(TestResponse::Text(200, "ticket-2")));
    Purchase("1000_gold_coins", "next");
    // The new purchase is halted at its ticket, so the old payment completes while the router is
    // busy with something else.
    ASSERT_TRUE(RunUntil([&] { return router->State() == State::GettingTransaction; }));
    ASSERT_TRUE(server.WaitForHeld(1));
    EXPECT_EQ(app->store.CompleteDeferred(), 1u);
    ASSERT_TRUE(RunUntil([&] { return !events.background.empty(); }));
    // Sending "ticket-2" here would be refused by the desk, because the receipt's signed payload
    // is "ticket-1".
    EXPECT_EQ(Body(Requests(kPaidPath).at(0))["ticketId"], "ticket-1");
    // The entry goes once the payment has been accepted, as its ticket has served its purpose.
    EXPECT_TRUE(router->OnMemoryFailedLog().empty());
    server.ReleaseHeld();
    ASSERT_TRUE(RunUntil([&] { return !events.succeeded.empty(); }));
    EXPECT_EQ(events.succeeded, std::vector<std::string>{"next"});
    // Both charges end as confirmed: the late one through the paid report and the new one through
    // its receipt.
    for (const auto& transaction : app->store.Transactions()) EXPECT_EQ(transaction.state, TxState::Finished);
}

TEST_F(PurchaseRouterPurchaseTest, DroppedRouterStillEndsItsRunningPurchaseThroughItsCallbacks) {
    app->store.Backend().ScriptPurchase(Outcome::CompleteLater());
    Purchase("100_gold_coins", "old");
    ASSERT_TRUE(RunUntil([&] { return router->State() == State::Purchasing; }));
    // Re-readying replaces the router while the store purchase runs.
    RouterEvents fresh;
    auto replacement = CreateRouter(fresh);
    // Drops only the fixture's reference. The purchase committed earlier must keep what it needs
    // to finish by itself.
    router.reset();
    ASSERT_TRUE(RunUntil([&] { return replacement->IsPurchaseReady(); }));
    EXPECT_EQ(app->store.CompleteDeferred(), 1u);
    ASSERT_TRUE(RunUntil([&] { return !events.succeeded.empty(); }));
    // The outcome arrives in the record given at the start of the purchase, not in `fresh`, which
    // belongs to the replacement.
    EXPECT_EQ(events.succeeded, std::vector<std::string>{"old"});
    EXPECT_TRUE(Requests(kPaidPath).empty()) << "the new router does not see another's purchase";
    EXPECT_EQ(OnlyTransaction()->state, TxState::Finished);
}

}  // namespace
}  // namespace purchase_testing
