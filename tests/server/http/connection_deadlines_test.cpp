/*
 * Checks the bookkeeping that tells a server which connections to close, using a manual clock and
 * plain ids in place of waiting and sockets. Tests enter ids into phases at given times, then ask
 * Overdue for those past their time limit or IdleToClose for one that should give way. Forget
 * takes a closed connection off the books.
 */
#include "server/http/detail/connection_deadlines.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/clock/manual_clock.h"

namespace {

using game_server::ConnectionLimits;
using game_server::web::detail::ConnectionDeadlines;
using Phase = ConnectionDeadlines::Phase;

// The two time limits differ, so a phase measured against the wrong one would show.
ConnectionLimits Limits() {
    ConnectionLimits limits;
    limits.requestDeadlineSeconds = 10;
    limits.keepAliveIdleSeconds = 5;
    limits.maxIdleKeepAlive = 2;
    limits.maxConnections = 4;
    return limits;
}

bool Contains(const std::vector<ConnectionDeadlines::Id>& ids, ConnectionDeadlines::Id id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(ConnectionDeadlines, EachPhaseIsOverdueAfterItsOwnLimit) {
    struct Case {
        Phase phase;
        double after;
        bool overdue;
    };
    // A connection is overdue only past its limit: idle for 5.0 seconds it stays, at 5.1 it is
    // reported. Handling is not reported even after an hour.
    const Case cases[] = {
        {Phase::Idle, 5.0, false},       {Phase::Idle, 5.1, true},
        {Phase::Receiving, 10.0, false}, {Phase::Receiving, 10.1, true},
        {Phase::Answering, 10.0, false}, {Phase::Answering, 10.1, true},
        {Phase::Handling, 3600.0, false},
    };
    for (const Case& c : cases) {
        platform::ManualClock clock;
        ConnectionDeadlines deadlines(Limits());
        deadlines.Enter(1, c.phase, clock.UtcNow());
        clock.AdvanceSeconds(c.after);
        EXPECT_EQ(Contains(deadlines.Overdue(clock.UtcNow()), 1), c.overdue)
            << "phase " << static_cast<int>(c.phase) << " after " << c.after << " s";
    }
}

TEST(ConnectionDeadlines, TheRequestDeadlineCountsFromTheFirstByteNotFromTheLastRead) {
    platform::ManualClock clock;
    ConnectionDeadlines deadlines(Limits());
    deadlines.Enter(1, Phase::Idle, clock.UtcNow());
    clock.AdvanceSeconds(4);
    deadlines.Enter(1, Phase::Receiving, clock.UtcNow());
    // Bytes that keep arriving do not move the deadline: nothing re-enters the phase.
    clock.AdvanceSeconds(9);
    EXPECT_TRUE(deadlines.Overdue(clock.UtcNow()).empty());
    // Receiving began at second 4, so it had lasted 9 seconds at the check above and has now
    // lasted 11, past the limit of 10. The idle seconds before it do not count.
    clock.AdvanceSeconds(2);
    EXPECT_EQ(deadlines.Overdue(clock.UtcNow()), std::vector<ConnectionDeadlines::Id>{1});
    deadlines.Forget(1);
    EXPECT_TRUE(deadlines.Overdue(clock.UtcNow()).empty());
    EXPECT_EQ(deadlines.Count(), 0u);
}

// 7 has been idle longest but is neither the lowest nor the highest id, so age has to decide. Two
// idle connections are within the limit; 5 makes three, and only then is one named.
TEST(ConnectionDeadlines, BeyondTheIdleCountTheLongestIdleGoesFirst) {
    platform::ManualClock clock;
    ConnectionDeadlines deadlines(Limits());
    deadlines.Enter(7, Phase::Idle, clock.UtcNow());
    clock.AdvanceSeconds(1);
    deadlines.Enter(3, Phase::Idle, clock.UtcNow());
    deadlines.Enter(9, Phase::Receiving, clock.UtcNow());
    EXPECT_EQ(deadlines.IdleToClose(false), std::nullopt);
    clock.AdvanceSeconds(1);
    deadlines.Enter(5, Phase::Idle, clock.UtcNow());
    EXPECT_EQ(deadlines.IdleCount(), 3u);
    EXPECT_EQ(deadlines.IdleToClose(false), 7u);
    deadlines.Forget(7);
    EXPECT_EQ(deadlines.IdleToClose(false), std::nullopt);
    // A connection that starts a request is no longer idle.
    deadlines.Enter(3, Phase::Receiving, clock.UtcNow());
    EXPECT_EQ(deadlines.IdleCount(), 1u);
}

// The argument true stands for a full server. One idle connection is then enough to be named,
// although the idle limit of 2 is not reached, while connections in the middle of a request are
// left alone.
TEST(ConnectionDeadlines, AFullServerMakesRoomFromTheIdleOnly) {
    platform::ManualClock clock;
    ConnectionDeadlines deadlines(Limits());
    for (ConnectionDeadlines::Id id = 1; id <= 4; ++id) deadlines.Enter(id, Phase::Receiving, clock.UtcNow());
    EXPECT_EQ(deadlines.IdleToClose(true), std::nullopt);  // nothing idle to give way
    deadlines.Enter(2, Phase::Idle, clock.UtcNow());
    EXPECT_EQ(deadlines.IdleToClose(false), std::nullopt);
    EXPECT_EQ(deadlines.IdleToClose(true), 2u);
}

}  // namespace
