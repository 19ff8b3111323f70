// The shell's purchase path against two game server processes on one
// PostgreSQL database behind nginx: the shell (and the page player) know
// only the balancer's address, and one process is killed between the log-in
// and the purchase.
#include <gtest/gtest.h>


#include "tests/e2e/end_to_end_fixture.h"
#include "tests/server/support/postgres_cluster.h"
#include "tests/server/support/server_farm.h"

namespace e2e_tests {

namespace {

using mirlo_demo::GameServerProcess;

// Bought once, this product adds 100 coins, the balance checked at the end; a second grant would
// show as 200.
constexpr const char* kProduct = "100_gold_coins";

class BalancedPurchaseTest : public EndToEndTest {
protected:
    void SetUp() override {
        // The database and the balancer's port are chosen before the base class's SetUp, because
        // AdjustServer copies both into the server's options.
        databaseUrl_ = server_testing::SharedPostgresCluster().CreateDatabase();
        balancerPort_ = server_testing::FreeLoopbackPort();
        ASSERT_NO_FATAL_FAILURE(EndToEndTest::SetUp());
        ASSERT_TRUE(server_);

        // Its sibling: the same settings, its own log, the database as the first left it.
        auto options = server_->Settings();
        options.dataDirectory = scratch_ / "sibling";
        // Separate logs let the test tell which process answered a request.
        options.logFile = scratch_ / "sibling.log";
        options.reset = false;
        auto started = GameServerProcess::Start(options);
        if (auto* error = std::get_if<std::string>(&started)) GTEST_FAIL() << *error;
        sibling_.emplace(std::move(std::get<GameServerProcess>(started)));

        // nginx starts last because its configuration needs the ports of both running processes.
        balancer_ = server_testing::StartNginx(scratch_ / "nginx", static_cast<std::uint16_t>(balancerPort_),
                                               {static_cast<std::uint16_t>(server_->Port()),
                                                static_cast<std::uint16_t>(sibling_->Port())});
    }

    // GoogleTest calls this even when SetUp failed half way, so the sibling may not exist. The
    // database is dropped last, since PostgreSQL by default refuses to drop one that still has
    // connections.
    void TearDown() override {
        EndToEndTest::TearDown();
        balancer_.reset();
        if (sibling_) sibling_->Kill();
        server_testing::SharedPostgresCluster().DropDatabase(databaseUrl_);
    }

    // The sibling gets the same two values, as SetUp copies its options from the first server's
    // settings.
    void AdjustServer(GameServerProcess::Options& options) override {
        options.databaseUrl = databaseUrl_;
        options.publicPort = balancerPort_;
    }

    std::string databaseUrl_;
    int balancerPort_ = 0;
    std::optional<GameServerProcess> sibling_;
    std::unique_ptr<server_testing::ChildProcess> balancer_;
};

TEST_F(BalancedPurchaseTest, APurchaseThroughTheBalancerGoesOnWhenAProcessIsKilledAndGrantsOnce) {
    if (!mirlo_demo::SessionSwitches::kPurchaseThroughStore) GTEST_SKIP() << "purchase through the local store switched off";
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
    ASSERT_NO_FATAL_FAILURE(OpenMainScreen());
    ASSERT_NO_FATAL_FAILURE(LogIn());

    // Checked before the kill: unless both processes had answered requests, losing one would prove
    // nothing about the balancer.
    EXPECT_NE(sibling_->Log().find(" -> 200"), std::string::npos) << "the balancer passed requests to both processes";
    EXPECT_NE(server_->Log().find(" -> 200"), std::string::npos);
    // From here server_ is the only process left, so the purchase must go on from what the shared
    // database holds, even where the sibling answered earlier requests.
    sibling_->Kill();
    ASSERT_NO_FATAL_FAILURE(TapPurchase(kProduct));
    ASSERT_FALSE(Await("ExecPurchase succeeded to purchase. id:", 30).empty());
    ASSERT_FALSE(AwaitPage("load " + server_->BaseUrl() + "payment/na_purchase_finish.php").empty());
    ASSERT_NO_FATAL_FAILURE(EndShell());

    EXPECT_EQ(Coins(deviceId_), 100) << "granted once, whichever process took the receipt";
    const auto transactions = StoreTransactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].state, platform::store::StoreTransaction::State::Finished);
    // The coins show the server's side and this the store's: one transaction, finished and
    // confirmed once, so no repeated confirmation is hidden behind a correct balance.
    EXPECT_EQ(transactions[0].confirmations, 1);
}

}  // namespace

}  // namespace e2e_tests
