// The state every request reads, kept for a short time on the manual clock.
#include "server/storage/cached_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/clock/manual_clock.h"
#include "tests/support/log_capture.h"

namespace {

using game_server::CachedState;

class CachedStateTest : public ::testing::Test {
protected:
    // Each read answers the number of reads so far, or throws while `failing`.
    CachedState<int> Make(double freshSeconds) {
        return CachedState<int>("the test state", clock_, freshSeconds, [this] {
            // Throws before counting, so a failed read uses up no number and the next good one
            // gives the number that follows.
            if (failing_) throw std::runtime_error("database: stalled");
            return ++reads_;
        });
    }

    platform::ManualClock clock_;
    std::atomic<int> reads_{0};
    std::atomic<bool> failing_{false};
};

TEST_F(CachedStateTest, AValueIsKeptForItsFreshTimeThenReadAgain) {
    struct Case {
        double advance;
        int value;
    };
    auto state = Make(2);
    EXPECT_EQ(state.Get(), 1);
    // Ages add up from the last read: at 1.9 s the 1 is kept, at exactly 2.0 s it is too old and 2
    // is read, at 1.99 s the 2 is kept and at 2.01 s 3 is read.
    for (const Case& c : {Case{1.9, 1}, Case{0.1, 2}, Case{0.0, 2}, Case{1.99, 2}, Case{0.02, 3}}) {
        clock_.AdvanceSeconds(c.advance);
        EXPECT_EQ(state.Get(), c.value) << "after " << c.advance << " s more";
    }
}

TEST_F(CachedStateTest, ForgetMakesTheNextGetRead) {
    auto state = Make(2);
    EXPECT_EQ(state.Get(), 1);
    state.Forget();
    EXPECT_EQ(state.Get(), 2);
    EXPECT_EQ(state.Get(), 2);
}

TEST_F(CachedStateTest, WithNoFreshTimeEveryGetReads) {
    auto state = Make(0);
    // The clock does not move between the two calls: with a fresh time of 0 even an age of 0 is
    // too old.
    EXPECT_EQ(state.Get(), 1);
    EXPECT_EQ(state.Get(), 2);
}

TEST_F(CachedStateTest, AFailedReadKeepsTheEarlierValueForAnotherFreshTime) {
    const testing_support::LogCapture log;
    auto state = Make(2);
    EXPECT_EQ(state.Get(), 1);
    failing_ = true;
    clock_.AdvanceSeconds(2);
    EXPECT_EQ(state.Get(), 1);
    EXPECT_TRUE(log.Contains("server: the test state kept from an earlier read: database: stalled"));
    // From here on a read would succeed, so the 1 below shows that none was tried.
    failing_ = false;
    clock_.AdvanceSeconds(1.9);
    EXPECT_EQ(state.Get(), 1) << "not read again within the fresh time after the failure";
    clock_.AdvanceSeconds(0.1);
    EXPECT_EQ(state.Get(), 2);
}

TEST_F(CachedStateTest, AFailedFirstReadPassesItsErrorOn) {
    auto state = Make(2);
    failing_ = true;
    EXPECT_THROW(state.Get(), std::runtime_error);
    failing_ = false;
    // The failure is not remembered: the clock has not moved, yet this Get reads again.
    EXPECT_EQ(state.Get(), 1);
}

TEST_F(CachedStateTest, WhileOneThreadReadsTheOthersTakeTheKeptValueAtOnce) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> block{false};
    std::atomic<bool> entered{false};
    CachedState<int> state("the test state", clock_, 2, [&] {
        if (block) {
            entered = true;
            // The bound ends the read even if the test stops before the release; otherwise the
            // reader's future, whose destructor waits for its thread, would hang.
            released.wait_for(std::chrono::seconds(10));
        }
        return ++reads_;
    });
    EXPECT_EQ(state.Get(), 1);
    clock_.AdvanceSeconds(3);
    // Set only after the first Get, which has to fill the state without blocking.
    block = true;
    auto reader = std::async(std::launch::async, [&] { return state.Get(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!entered && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(entered);
    // The other thread is still inside its read here: it set entered there, and the release comes
    // only afterwards.
    EXPECT_EQ(state.Get(), 1) << "the stale value, without waiting for the read";
    release.set_value();
    EXPECT_EQ(reader.get(), 2);
    EXPECT_EQ(state.Get(), 2);
}

}  // namespace
