// A purchase against a game server started without the store's public key:
// the shell hears why the receipt was not taken, not that it was forged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/end_to_end_fixture.h"

namespace e2e_tests {

namespace {

using testing::HasSubstr;

class KeylessServerTest : public EndToEndTest {
protected:
    void AdjustServer(mirlo_demo::GameServerProcess::Options& options) override { options.storePublicKey.clear(); }
};

TEST_F(KeylessServerTest, APurchaseFailsSayingTheServerHasNoStoreKey) {
    if (!mirlo_demo::SessionSwitches::kPurchaseThroughStore) GTEST_SKIP() << "purchase through the local store switched off";
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
    ASSERT_NO_FATAL_FAILURE(OpenMainScreen());
    ASSERT_NO_FATAL_FAILURE(LogIn());
    ASSERT_NO_FATAL_FAILURE(TapPurchase("100_gold_coins"));
    // The receipt is sent four times (waits of 0, 1 and 4 s between), then the purchase fails.
    const std::string failed = Await("log error ExecPurchase failed to purchase", 30);
    ASSERT_NO_FATAL_FAILURE(EndShell());

    EXPECT_THAT(failed, HasSubstr("purchaseErrorCode:RetryFailed httpErrorCode:503"));
    EXPECT_THAT(failed, HasSubstr("receipt could not be checked: the server has no store public key"));
    EXPECT_THAT(failed, testing::Not(HasSubstr("signature")));
    EXPECT_EQ(ServerCount("POST /tq_mirlo/payment/na_purchase.php -> 503"), 4u);
    EXPECT_EQ(ServerCount("server: granted "), 0u);
}

}  // namespace

}  // namespace e2e_tests
