/*
 * Checks how failed log-ins turn into waits, counted separately for the account and for the
 * address they came from. A test records failures, asks for the wait before the next attempt, and
 * moves a manual clock to let waits or memories run out. Asking does not count as an attempt, so
 * only Failed and Succeeded change the counts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/clock/manual_clock.h"
#include "server/backend/login_throttle.h"

namespace {

using game_server::LoginThrottle;
using game_server::LoginThrottleSettings;

// Small limits keep the sums short: an account has 3 free failures and an address 5, and waits run
// 1, 2, 4, 8 seconds.
LoginThrottleSettings Small() {
    LoginThrottleSettings settings;
    settings.failuresPerAccount = 3;
    settings.failuresPerAddress = 5;
    settings.firstWaitSeconds = 1;
    settings.longestWaitSeconds = 8;
    settings.forgetAfterSeconds = 100;
    return settings;
}

class LoginThrottleTest : public ::testing::Test {
protected:
    // Declared before the throttle because members are built in this order and the throttle is
    // constructed with the clock.
    platform::ManualClock clock_;
    LoginThrottle throttle_{clock_, Small()};
};

TEST_F(LoginThrottleTest, AnAccountWaitsAfterItsFreeFailuresAndTheWaitsDoubleToTheLongest) {
    // failures so far -> the wait before the next attempt
    const std::vector<std::optional<double>> waits = {std::nullopt, std::nullopt, std::nullopt, 1, 2, 4, 8, 8};
    for (std::size_t failures = 0; failures < waits.size(); ++failures) {
        // The third failure brings 1 s, the sixth 8 s, and the seventh stays at 8. The clock
        // stands still, so the whole wait is seen each time.
        EXPECT_EQ(throttle_.WaitBeforeAttempt("a@x.test", "10.0.0.1"), waits[failures]) << failures << " failures";
        throttle_.Failed("a@x.test", "10.0.0." + std::to_string(failures + 1));  // a new address each time
    }
    // Waiting it out lets one attempt through; its failure blocks again at the longest.
    clock_.AdvanceSeconds(8);
    EXPECT_EQ(throttle_.WaitBeforeAttempt("a@x.test", "10.0.0.99"), std::nullopt);
    throttle_.Failed("a@x.test", "10.0.0.99");
    EXPECT_EQ(throttle_.WaitBeforeAttempt("A@X.test", "10.0.0.99"), 8) << "mail addresses are counted in any case";
}

TEST_F(LoginThrottleTest, AnAddressGuessingAtManyAccountsWaitsAfterItsFreeFailures) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(throttle_.WaitBeforeAttempt("user" + std::to_string(i) + "@x.test", "10.0.0.1"), std::nullopt);
        throttle_.Failed("user" + std::to_string(i) + "@x.test", "10.0.0.1");
    }
    EXPECT_EQ(throttle_.WaitBeforeAttempt("fresh@x.test", "10.0.0.1"), 1);
    EXPECT_EQ(throttle_.WaitBeforeAttempt("fresh@x.test", "10.0.0.2"), std::nullopt) << "other addresses go on";
}

TEST_F(LoginThrottleTest, ASuccessForgetsTheAccountsFailuresButNotTheAddresss) {
    for (int i = 0; i < 3; ++i) throttle_.Failed("a@x.test", "10.0.0.1");
    throttle_.Succeeded("a@x.test");
    throttle_.Failed("a@x.test", "10.0.0.1");
    // Asked from another address, so that only the account's count matters: one failure since the
    // success. The first address has 3 + 1 and gets its fifth below.
    EXPECT_EQ(throttle_.WaitBeforeAttempt("a@x.test", "10.0.0.2"), std::nullopt);
    throttle_.Failed("b@x.test", "10.0.0.1");
    EXPECT_EQ(throttle_.WaitBeforeAttempt("c@x.test", "10.0.0.1"), 1) << "the address's five failures remain";
}

TEST_F(LoginThrottleTest, FailuresAreForgottenAfterAQuietSpell) {
    for (int i = 0; i < 3; ++i) throttle_.Failed("a@x.test", "");
    EXPECT_EQ(throttle_.WaitBeforeAttempt("a@x.test", ""), 1);
    // One second beyond the 100, so the next failure counts as the first again and not as the
    // fourth.
    clock_.AdvanceSeconds(101);
    throttle_.Failed("a@x.test", "");
    EXPECT_EQ(throttle_.WaitBeforeAttempt("a@x.test", ""), std::nullopt);
}

TEST(LoginThrottleMemoryTest, InventedKeysAreBoundedInNumber) {
    platform::ManualClock clock;
    LoginThrottleSettings settings = Small();
    settings.maxKeys = 100;
    LoginThrottle throttle(clock, settings);
    for (int i = 0; i < 2000; ++i) {
        // Each pass invents both a new account and a new address. The whole loop takes about 2 s
        // of clock time, so forgetting after 100 s cannot be what keeps the number down.
        throttle.Failed("user" + std::to_string(i) + "@x.test", "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
        clock.AdvanceSeconds(0.001);
    }
    EXPECT_LE(throttle.Remembered(), 100u);
    // The newest account is still counted; the oldest were let go.
    for (int i = 0; i < 2; ++i) throttle.Failed("user1999@x.test", "10.9.9.9");
    EXPECT_EQ(throttle.WaitBeforeAttempt("user1999@x.test", "10.9.9.9"), 1);
}

}  // namespace
