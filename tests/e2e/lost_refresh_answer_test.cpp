// A refresh whose answer never reaches the device: the server committed the
// trade (and retired the device's token), then the connection dropped, or
// the shell was killed before it stored the new token. The device must not
// be locked out, and a purchase pending with the store must still be
// delivered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/end_to_end_fixture.h"

namespace e2e_tests {

namespace {

using testing::HasSubstr;
using Switches = mirlo_demo::SessionSwitches;

constexpr const char* kProduct = "100_gold_coins";
const std::string kReady = "GET /tq_mirlo/payment/na_purchase_ready.php -> 200";
const std::string kExchanged = "server: refresh: token exchanged";
const std::string kDropped = "server: fault: refresh answer dropped after commit";
const std::string kGranted = "server: granted 100 coins of 100_gold_coins";

// The server commits the first refresh of its life and drops its answer.
class LostRefreshAnswerTest : public EndToEndTest {
protected:
    std::vector<std::string> ExtraServerArguments() const override { return {"--drop-refresh-answers", "1"}; }

    // A first run that boots and stores its token; then the server expires every token.
    void BootThenExpire() {
        ASSERT_NO_FATAL_FAILURE(StartShell());
        ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
        ASSERT_NO_FATAL_FAILURE(AwaitServer(kReady));
        ASSERT_NO_FATAL_FAILURE(EndShell());
        ASSERT_EQ(tokens_.size(), 1u);
        Admin({"expire-tokens"});
    }
};

TEST_F(LostRefreshAnswerTest, TheRetryOfTheRefreshGetsTheSameNewTokenAndTheSessionGoesOn) {
    ASSERT_NO_FATAL_FAILURE(BootThenExpire());
    const std::string bootToken = tokens_.front();

    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(false));
    // ready -> 401 -> refresh (committed, answer dropped) -> retry -> the same new token -> ready
    ASSERT_NO_FATAL_FAILURE(AwaitServer(kReady, 2, 30));
    ASSERT_NO_FATAL_FAILURE(EndShell());

    EXPECT_EQ(ServerCount(kDropped), 1u) << server_->Log();
    EXPECT_EQ(ServerCount(kExchanged), 2u) << "the trade, then its repeat\n" << server_->Log();
    EXPECT_EQ(ServerCount("na_auth_boot.php"), 1u) << "no fresh boot was needed";
    ASSERT_EQ(tokens_.size(), 2u);
    EXPECT_NE(tokens_.back(), bootToken);
    EXPECT_EQ(StoredToken(), tokens_.back());
}

// What the server does with the repeat of the lost refresh on the next start.
enum class Grace { Kept, None };

void PrintTo(Grace grace, std::ostream* out) { *out << (grace == Grace::Kept ? "kept" : "none"); }

class KilledDuringRefreshTest : public LostRefreshAnswerTest, public ::testing::WithParamInterface<Grace> {
protected:
    std::vector<std::string> ExtraServerArguments() const override {
        auto arguments = LostRefreshAnswerTest::ExtraServerArguments();
        if (GetParam() == Grace::None) arguments.insert(arguments.end(), {"--refresh-grace", "0"});
        return arguments;
    }
};

TEST_P(KilledDuringRefreshTest, RestartsEndWithThePendingPurchaseDelivered) {
    if (!Switches::kPurchaseThroughStore) GTEST_SKIP() << "purchase through the local store switched off";
    // Run 1: a purchase that the store completes but the server cannot take
    // (its receipt endpoint is in maintenance): the store keeps it pending.
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
    ASSERT_NO_FATAL_FAILURE(OpenMainScreen());
    ASSERT_NO_FATAL_FAILURE(LogIn());
    ASSERT_NO_FATAL_FAILURE(AwaitServer(kReady));
    Admin({"maintenance", "on", "--endpoint", "payment/na_purchase.php"});
    ASSERT_NO_FATAL_FAILURE(TapPurchase(kProduct));
    ASSERT_FALSE(Await("ExecPurchase failed", 40).empty());
    ASSERT_NO_FATAL_FAILURE(EndShell());
    auto transactions = StoreTransactions();
    ASSERT_EQ(transactions.size(), 1u);
    ASSERT_EQ(transactions[0].state, platform::store::StoreTransaction::State::Pending);
    EXPECT_EQ(Coins(deviceId_), 0);
    Admin({"maintenance", "off"});
    Admin({"expire-tokens"});

    // Run 2: the stored token is refused, the refresh is committed and its
    // answer lost, and the shell is killed on the refresh's server line.
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(false));
    ASSERT_NO_FATAL_FAILURE(AwaitServer(kExchanged));
    ASSERT_NO_FATAL_FAILURE(KillShell());
    EXPECT_EQ(ServerCount(kDropped), 1u);
    ASSERT_EQ(tokens_.size(), 1u) << "the device still holds only the token the server retired";

    // Run 3 (and, without a grace, run 4): the pending purchase is delivered.
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(false));
    if (GetParam() == Grace::None) {
        // The repeat is refused: the device drops its dead token ...
        ASSERT_FALSE(Await("the refresh endpoint refused the token; the next authentication boots afresh.", 30).empty());
        ASSERT_NO_FATAL_FAILURE(EndShell());
        EXPECT_FALSE(StoredToken()) << "the dead token is gone";
        // ... and the next start boots afresh.
        ASSERT_NO_FATAL_FAILURE(StartShell());
        ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
    }
    ASSERT_NO_FATAL_FAILURE(AwaitServer(kGranted, 1, 30));
    // The paid report's answer confirms the transaction with the store (written atomically, so read as it runs).
    const bool confirmed = shell_->RunUntil(
        [&] {
            const auto now = StoreTransactions();
            return now.size() == 1 && now[0].state == platform::store::StoreTransaction::State::Finished;
        },
        30);
    EXPECT_TRUE(confirmed) << ShellContext();
    ASSERT_NO_FATAL_FAILURE(EndShell());

    EXPECT_EQ(ServerCount("server: granted "), 1u);
    EXPECT_EQ(Coins(deviceId_), 100);
    transactions = StoreTransactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].state, platform::store::StoreTransaction::State::Finished);
    EXPECT_EQ(transactions[0].confirmations, 1);
    EXPECT_EQ(ServerCount("na_auth_boot.php -> 200"), GetParam() == Grace::Kept ? 1u : 2u);
    EXPECT_THAT(server_->Log(), HasSubstr("(transaction " + transactions[0].transactionId + ", via paid)"));
}

INSTANTIATE_TEST_SUITE_P(RefreshGrace, KilledDuringRefreshTest, ::testing::Values(Grace::Kept, Grace::None),
                         [](const auto& param) { return param.param == Grace::Kept ? std::string("Kept") : std::string("None"); });

}  // namespace

}  // namespace e2e_tests
