// The time-out: measured on the clock's UTC time from the first step, noticed
// in the first frame after it expires, reported once as 408 without headers,
// and the transfer given up on the wire.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "framework/settings/backyard_settings.h"
#include "tests/framework/connections/http/http_connection_fixture.h"

namespace http_connection_testing {
namespace {

using testing_support::TestResponse;

// The smallest step of the clock, used to go from exactly at a limit to just past it.
constexpr platform::Ticks kOneTick = 1;

// Separates the two kinds of time: the server holds the request, so the network brings no answer,
// and the clock moves only when a test advances it.
class Timeout : public HttpConnectionFixture {
protected:
    // Starts `operation` on a request the server holds, and waits until it is held.
    void StartHeld(const Operation& operation, double timeoutSec) {
        // The held answer is complete and goes out on ReleaseHeld, so its text "late" shows
        // whether an answer after the wait was accepted.
        server.Respond("*", "/held", TestResponse::Held(TestResponse::Text(200, "late")));
        Start(operation, Call().At("/held").WithTimeout(timeoutSec));
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(server.WaitForHeld(1));
    }

    // Frames that run while the clock stands still: the network alone cannot end a held request.
    void RunFrames(int count) {
        for (int i = 0; i < count; ++i) runner.RunFrame();
    }
};

struct TimeoutText {
    double timeoutSec;
    const char* reason;
};

void PrintTo(const TimeoutText& row, std::ostream* os) { *os << row.reason; }

class TimeoutReason : public Timeout, public testing::WithParamInterface<TimeoutText> {};

TEST_P(TimeoutReason, ExpiresInTheFirstFrameAfterTheLimitAndAbortsTheTransfer) {
    const TimeoutText& row = GetParam();
    StartHeld(AllOperations().front(), row.timeoutSec);

    // Puts the clock exactly on the limit, which does not count as expired. The frames that follow
    // must therefore report nothing.
    clock.AdvanceTicks(platform::SecondsToTicks(row.timeoutSec));
    RunFrames(3);
    EXPECT_TRUE(recorder.Outcomes().empty()) << "timed out at the limit itself, not after it";

    // One tick past the limit is enough, and a single frame has to notice it, report it and end
    // the task.
    clock.AdvanceTicks(kOneTick);
    runner.RunFrame();
    ASSERT_EQ(recorder.Outcomes().size(), 1u);
    const Outcome& outcome = recorder.Single();
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failed);
    EXPECT_EQ(outcome.connectionId, "conn-1");
    EXPECT_EQ(outcome.code, 408);
    EXPECT_EQ(outcome.text, row.reason);
    EXPECT_FALSE(outcome.headers.has_value());
    EXPECT_EQ(runner.RunningCount(), 0u);
    EXPECT_EQ(recorder.LiveCallbacks(), 0);

    EXPECT_TRUE(server.WaitForAbandoned(1)) << "the timed-out transfer still holds its connection";
    // The answer is let go after the time-out was reported. The count must stay at one, so a late
    // answer cannot call a callback a second time.
    server.ReleaseHeld();
    RunFrames(3);
    EXPECT_EQ(recorder.Outcomes().size(), 1u);
}

// 1.1 has no exact binary form, so its row checks both that the reason does not show the rounding
// and that the limit in ticks agrees with SecondsToTicks.
INSTANTIATE_TEST_SUITE_P(Texts, TimeoutReason,
                         testing::Values(TimeoutText{5.0, "timeout. sec:5"}, TimeoutText{0.5, "timeout. sec:0.5"},
                                         TimeoutText{0.25, "timeout. sec:0.25"},
                                         TimeoutText{30.0, "timeout. sec:30"},
                                         TimeoutText{1.1, "timeout. sec:1.1"}),
                         [](const testing::TestParamInfo<TimeoutText>& p) { return "Row" + std::to_string(p.index); });

class TimeoutOfEveryOperation : public Timeout, public testing::WithParamInterface<Operation> {};

TEST_P(TimeoutOfEveryOperation, IsTheSame408) {
    // The steps below advance five seconds and expect "sec:5", so they hold only while this
    // setting is 5. If it changes, they must change with it.
    StartHeld(GetParam(), VelderFramework::BackyardSettings::HTTP_TIMEOUT_SEC);
    clock.AdvanceSeconds(5.0);
    clock.AdvanceTicks(kOneTick);
    runner.RunFrame();
    const Outcome& outcome = recorder.Single();
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failed);
    EXPECT_EQ(outcome.code, 408);
    EXPECT_EQ(outcome.text, "timeout. sec:5");
    EXPECT_FALSE(outcome.headers.has_value());
    EXPECT_FALSE(outcome.bytes.has_value());
    EXPECT_TRUE(server.WaitForAbandoned(1));
}

INSTANTIATE_TEST_SUITE_P(AllOperations, TimeoutOfEveryOperation, testing::ValuesIn(AllOperations()),
                         [](const testing::TestParamInfo<Operation>& p) { return std::string(p.param.name); });

// A limit that must behave as no limit at all.
struct Unlimited {
    const char* name;
    double timeoutSec;
};

void PrintTo(const Unlimited& row, std::ostream* os) { *os << row.name; }

class NoTimeout : public Timeout, public testing::WithParamInterface<Unlimited> {};

TEST_P(NoTimeout, WaitsForTheAnswerHoweverLongItTakes) {
    StartHeld(AllOperations().front(), GetParam().timeoutSec);

    // Ten years, or 315,360,000 seconds, pass in one step, after which the task must still be
    // waiting.
    clock.AdvanceSeconds(10.0 * 365 * 24 * 3600);
    RunFrames(3);
    EXPECT_TRUE(recorder.Outcomes().empty());
    // The request is still held and not abandoned, so the transfer itself is alive and the task
    // has not merely kept quiet about giving up.
    EXPECT_EQ(server.HeldCount(), 1u);
    EXPECT_EQ(server.AbandonedCount(), 0u);

    server.ReleaseHeld();
    ASSERT_TRUE(RunUntilIdle());
    const Outcome& outcome = recorder.Single();
    EXPECT_EQ(outcome.kind, Outcome::Kind::Succeeded);
    EXPECT_EQ(outcome.code, 200);
    EXPECT_EQ(outcome.text, "late");
}

INSTANTIATE_TEST_SUITE_P(
    Limits, NoTimeout,
    testing::Values(Unlimited{"Zero", 0.0}, Unlimited{"Negative", -1.0}, Unlimited{"NotANumber", std::nan("")},
                    // Far beyond the tick range: must not wrap round into an instant time-out.
                    Unlimited{"Huge", 1e300}, Unlimited{"Infinite", std::numeric_limits<double>::infinity()}),
    [](const testing::TestParamInfo<Unlimited>& p) { return std::string(p.param.name); });

TEST_F(Timeout, IsMeasuredFromTheFirstStepNotFromCreation) {
    server.Respond("*", "/held", TestResponse::Held());
    // The full URL is needed here because the operation is started by hand, without the fixture's
    // Start to add the server's address.
    Call call = Call().At(server.Url("/held")).WithTimeout(5.0);
    // Creating the task does not run it. Its first step, which sends the request and starts the
    // time limit, happens in runner.Start.
    platform::FrameTask task = AllOperations().front().start(connection, call, recorder);
    clock.AdvanceSeconds(60.0);  // the task waits in a queue before its first step
    runner.Start(std::move(task));
    ASSERT_TRUE(server.WaitForHeld(1));
    // Counted from creation, the 60 seconds in the queue would already exceed the limit of 5 and
    // these frames would report a time-out.
    RunFrames(3);
    EXPECT_TRUE(recorder.Outcomes().empty());

    clock.AdvanceSeconds(5.0);
    clock.AdvanceTicks(kOneTick);
    runner.RunFrame();
    EXPECT_EQ(recorder.Single().code, 408);
}

// The time-out wins over an answer: a frame that finds the limit passed reports 408 even when a
// complete 200 is there to be read.
TEST_F(Timeout, AnAnswerSeenInTheFrameThatNoticesTheTimeoutIsATimeout) {
    server.Respond("*", "/fast", TestResponse::Text(200, "in time?"));
    Start(AllOperations().front(), Call().At("/fast").WithTimeout(5.0));
    // No frame runs between the start and the clock's jump, so the task has had no chance to see
    // the answer before the limit is passed. Six seconds against a limit of five then decides the
    // result.
    ASSERT_TRUE(server.WaitForReceived(1));
    clock.AdvanceSeconds(6.0);
    runner.RunFrame();
    const Outcome& outcome = recorder.Single();
    EXPECT_EQ(outcome.code, 408);
    EXPECT_EQ(outcome.text, "timeout. sec:5");
}

}  // namespace
}  // namespace http_connection_testing
