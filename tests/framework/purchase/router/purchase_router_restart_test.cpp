/*
 * Kills the app at three moments of a paid purchase and checks that the next run still delivers it
 * to the server, with one grant and one confirmation. The purchase is driven to the chosen moment,
 * its transaction id is kept, and two restarts follow: the first must finish the purchase, the
 * second must find nothing left. The server-side records carry over between runs, which is what
 * makes the counts meaningful.
 */
#include "tests/framework/purchase/router/purchase_router_fixture.h"

namespace purchase_testing {
namespace {

using TxState = platform::store::StoreTransaction::State;

// The app is killed at a moment after the store completed a paid purchase.
enum class KillPoint { BeforeReceiptSent, WhileResending, AfterServerAcceptedBeforeConfirmation };

std::string Name(KillPoint point) {
    switch (point) {
    case KillPoint::BeforeReceiptSent: return "BeforeReceiptSent";
    case KillPoint::WhileResending: return "WhileResending";
    case KillPoint::AfterServerAcceptedBeforeConfirmation: return "AfterServerAcceptedBeforeConfirmation";
    }
    // Reached only by a value outside the enumerators. With no default label, compilers can warn
    // when a new kill point lacks a name.
    return "";
}

// The fixture already brings the test base class, so only the parameter interface is added.
class PurchaseRouterRestartTest : public PurchaseRouterFixture, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(PurchaseRouterRestartTest, PaidPurchaseReachesTheServerIsGrantedOnceAndConfirmedAfterARestart) {
    StartReadyRouter();
    const KillPoint point = GetParam();
    // The server's behaviour must be set before the purchase starts, or the receipt could be
    // answered normally first.
    if (point == KillPoint::WhileResending) desk.FailReceipts({500});
    if (point == KillPoint::AfterServerAcceptedBeforeConfirmation) desk.HoldReceiptAnswers();
    Purchase("100_gold_coins", "p");

    std::string transactionId;
    switch (point) {
    case KillPoint::BeforeReceiptSent:
        // The frame in which the store delivered the transaction has only
        // handed the receipt send to the dispatcher.
        ASSERT_TRUE(RunUntil([&] { return OnlyTransaction().has_value(); }));
        EXPECT_TRUE(Requests(kReceiptPath).empty());
        break;
    case KillPoint::WhileResending:
        ASSERT_TRUE(RunUntil([&] { return router->State() == State::RetrySending; }));
        break;
    case KillPoint::AfterServerAcceptedBeforeConfirmation:
        ASSERT_TRUE(RunUntil([&] { return desk.Granted().size() == 1; }));
        // The grant shows that the server accepted the receipt, and the held answer shows that the
        // app hasn't been told yet.
        ASSERT_TRUE(server.WaitForHeld(1));
        break;
    }
    transactionId = OnlyTransaction()->transactionId;
    EXPECT_EQ(OnlyTransaction()->state, TxState::Pending);
    EXPECT_TRUE(events.succeeded.empty());
    KillApp();

    StartApp();
    RouterEvents afterRestart;
    router = CreateRouter(afterRestart);
    // The first run's purchase callbacks are gone, so the recovered purchase arrives through the
    // background callback instead.
    ASSERT_TRUE(RunUntil([&] { return !afterRestart.background.empty(); })) << Name(point);
    // Extra frames give a duplicate report, grant or confirmation time to show up before the exact
    // counts are checked.
    Frames(5);

    EXPECT_EQ(afterRestart.background, std::vector<std::string>{"paid " + transactionId});
    EXPECT_EQ(desk.Granted(), std::vector<std::string>{transactionId}) << "granted exactly once";
    const auto transaction = app->store.Transaction(transactionId);
    EXPECT_EQ(transaction->state, TxState::Finished);
    EXPECT_EQ(transaction->confirmations, 1);

    // Nothing comes again after one more restart.
    KillApp();
    StartApp();
    RouterEvents third;
    router = CreateRouter(third);
    ASSERT_TRUE(RunUntil([&] { return router->IsPurchaseReady(); }));
    Frames(5);
    EXPECT_TRUE(third.background.empty());
    EXPECT_EQ(Requests(kPaidPath).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, PurchaseRouterRestartTest,
                         ::testing::Values(KillPoint::BeforeReceiptSent, KillPoint::WhileResending,
                                           KillPoint::AfterServerAcceptedBeforeConfirmation),
                         [](const auto& param) { return Name(param.param); });

}  // namespace
}  // namespace purchase_testing
