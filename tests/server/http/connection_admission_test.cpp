/*
 * Checks who gets a place when connections arrive: the limits per address, the places kept for
 * light addresses, the rate of new connections, and who is closed when the server is full. The
 * Admission helper plays the engine: it asks for a verdict, closes what the verdict names, then
 * records the newcomer in both the admission and the deadlines object. Those two must agree on
 * which ids are open, because the verdict is reached from both. Ids count up from 1 for admitted
 * connections only, so tables can name a connection by its place in the list.
 */
#include "server/http/detail/connection_admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock/manual_clock.h"

namespace {

using game_server::ConnectionLimits;
using game_server::web::detail::ConnectionAdmission;
using game_server::web::detail::ConnectionDeadlines;
using Outcome = ConnectionAdmission::Outcome;
using Phase = ConnectionDeadlines::Phase;
using Id = ConnectionAdmission::Id;

// Lets a failed comparison print words instead of numbers. There is no default case, so a compiler
// can warn when a new outcome is not handled here.
const char* Name(Outcome outcome) {
    switch (outcome) {
        case Outcome::Admit:
            return "admit";
        case Outcome::TooFast:
            return "too fast";
        case Outcome::TooManyFromAddress:
            return "too many from the address";
        case Outcome::Reserved:
            return "reserved";
        case Outcome::Full:
            break;
    }
    return "full";
}

// The engine's part, on a manual clock: ask, close what has to give way,
// admit, and put the connection in its phase.
class Admission {
public:
    explicit Admission(ConnectionLimits limits) : deadlines_(limits), admission_(limits) {}

    // A refusal returns before an id is used or anything is recorded. On admission the closing
    // comes first; otherwise the newcomer would briefly stand on top of a full house.
    ConnectionAdmission::Verdict Open(const std::string& address, Phase phase = Phase::Receiving) {
        auto verdict = admission_.Consider(address, clock_.UtcNow(), deadlines_);
        if (verdict.outcome != Outcome::Admit) return verdict;
        for (const auto& gone : verdict.close) Close(gone.id);
        const Id id = nextId_++;
        admission_.Admit(id, address, clock_.UtcNow());
        deadlines_.Enter(id, phase, clock_.UtcNow());
        return verdict;
    }
    // Both objects have to forget the id. If one kept it, the count per address and the count of
    // open connections would drift apart.
    void Close(Id id) {
        deadlines_.Forget(id);
        admission_.Forget(id);
    }
    // The id the next admitted connection gets.
    Id NextId() const { return nextId_; }

    platform::ManualClock clock_;
    ConnectionDeadlines deadlines_;
    ConnectionAdmission admission_;

private:
    // Moves on only when a connection is admitted, which lets a test tell admission by comparing
    // NextId before and after.
    Id nextId_ = 1;
};

std::vector<Id> Closed(const ConnectionAdmission::Verdict& verdict) {
    std::vector<Id> ids;
    for (const auto& gone : verdict.close) ids.push_back(gone.id);
    return ids;
}

// Of 6 places 2 are reserved, so an address already holding 2 gets another only while fewer than 4
// are taken. The rate of 0 switches that rule off, leaving only the places to decide.
ConnectionLimits NoRate() {
    ConnectionLimits limits;
    limits.maxConnections = 6;
    limits.maxConnectionsPerAddress = 3;
    limits.reservedConnections = 2;
    limits.reservedForAddressesBelow = 2;
    limits.newConnectionsPerAddressPerSecond = 0;
    return limits;
}

TEST(ConnectionAdmission, WhoGetsAPlaceAndWhoGivesWay) {
    struct Held {
        const char* address;
        Phase phase;
    };
    // An unfinished request gives way only if its address holds more than the newcomer's would
    // with the new connection. With a at 3 and b at 2, a newcomer from b would also make 3, so the
    // answer is full; one from d would make 1, so a loses its oldest.
    struct Case {
        const char* what;
        std::vector<Held> held;  // ids 1, 2, ... entered one second apart, so the first is the oldest
        const char* newcomer;
        Outcome outcome;
        std::vector<Id> closed;
    };
    constexpr Phase R = Phase::Receiving;
    constexpr Phase I = Phase::Idle;
    constexpr Phase H = Phase::Handling;
    constexpr Phase W = Phase::Answering;
    const Case cases[] = {
        {"room left", {{"a", R}, {"a", R}}, "b", Outcome::Admit, {}},
        {"an address at its limit, none idle", {{"a", R}, {"a", R}, {"a", R}}, "a", Outcome::TooManyFromAddress, {}},
        {"an address at its limit gives its own longest idle", {{"a", R}, {"b", I}, {"a", I}, {"a", I}}, "a",
         Outcome::Admit, {3}},
        {"a heavy address only within the unreserved part", {{"a", R}, {"a", R}, {"b", R}, {"b", R}}, "b",
         Outcome::Reserved, {}},
        {"a light address takes a reserved place", {{"a", R}, {"a", R}, {"b", R}, {"b", R}}, "c", Outcome::Admit, {}},
        {"a light address with one connection too", {{"a", R}, {"a", R}, {"b", R}, {"b", R}, {"c", R}}, "c",
         Outcome::Admit, {}},
        {"full: the busiest address's longest idle first", {{"a", R}, {"a", I}, {"a", I}, {"b", I}, {"c", R}, {"c", R}},
         "d", Outcome::Admit, {2}},
        {"full: the longest idle anywhere when no address is busier", {{"a", R}, {"a", R}, {"b", R}, {"b", I}, {"c", R}, {"c", R}},
         "c", Outcome::Admit, {4}},
        {"full: the busiest address's oldest unfinished request",
         {{"b", R}, {"a", R}, {"a", R}, {"a", R}, {"b", R}, {"c", R}}, "d", Outcome::Admit, {2}},
        {"full: a request being handled never gives way", {{"a", H}, {"a", R}, {"a", R}, {"b", R}, {"b", R}, {"c", R}},
         "d", Outcome::Admit, {2}},
        {"full: the next busiest when the busiest has nothing unfinished",
         {{"a", H}, {"a", H}, {"a", W}, {"b", R}, {"b", R}, {"c", R}}, "d", Outcome::Admit, {4}},
        {"full: a busier address's request goes before another's idle", {{"a", R}, {"a", R}, {"a", R}, {"b", I}, {"c", R}, {"c", R}},
         "d", Outcome::Admit, {1}},
        {"full: equal counts, the first address by name", {{"b", R}, {"b", R}, {"a", R}, {"a", R}, {"c", R}, {"c", R}},
         "d", Outcome::Admit, {3}},
        {"full: no address holds more than the newcomer's would", {{"a", R}, {"a", R}, {"b", R}, {"b", R}, {"c", R}, {"c", R}},
         "c", Outcome::Full, {}},
        {"full: an address does not push out its own requests",
         {{"a", R}, {"a", R}, {"a", R}, {"b", R}, {"b", R}, {"c", R}}, "b", Outcome::Full, {}},
    };
    for (const Case& c : cases) {
        Admission admission(NoRate());
        // The held connections pass through the same rules, so a row must be listed in an order
        // that admits them: an address's third has to be among the first four, before only
        // reserved places are left.
        for (const Held& held : c.held) {
            ASSERT_EQ(admission.Open(held.address, held.phase).outcome, Outcome::Admit) << c.what;
            admission.clock_.AdvanceSeconds(1);
        }
        const Id next = admission.NextId();
        const auto verdict = admission.Open(c.newcomer);
        // One side is a std::string so that the text is compared and not two pointers.
        EXPECT_EQ(Name(verdict.outcome), std::string(Name(c.outcome))) << c.what;
        EXPECT_EQ(Closed(verdict), c.closed) << c.what;
        // Checks the helper's records as well as the verdict: a refused newcomer must not have
        // used up an id.
        const bool admitted = admission.NextId() != next;
        EXPECT_EQ(admitted, c.outcome == Outcome::Admit) << c.what;
        // A place is taken one for one: the count never passes the cap.
        EXPECT_LE(admission.deadlines_.Count(), NoRate().maxConnections) << c.what;
    }
}

TEST(ConnectionAdmission, AGiveWayNamesTheAddressAndWhatItHeld) {
    Admission admission(NoRate());
    for (const char* address : {"a", "a", "a", "b", "b", "c"}) ASSERT_EQ(admission.Open(address).outcome, Outcome::Admit);
    const auto verdict = admission.Open("d");
    ASSERT_EQ(verdict.close.size(), 1u);
    // The 3 is what the address held when the verdict was made; after the close it holds 2, as the
    // next line shows.
    EXPECT_EQ(verdict.close[0], (ConnectionAdmission::GiveWay{1, true, "a", 3}));
    EXPECT_EQ(admission.admission_.ConnectionsFrom("a"), 2u);
    EXPECT_EQ(admission.admission_.ConnectionsFrom("d"), 1u);
}

// An allowance starts full at 5 and renews by 5 a second up to 5 again. Refused attempts cost
// nothing: after 0.5 s there are 2.5, two are spent, one is refused, and the remaining half is
// still there for the next step.
TEST(ConnectionAdmission, NewConnectionsPerSecondRenewWithTime) {
    ConnectionLimits limits;
    limits.newConnectionsPerAddressPerSecond = 5;
    struct Step {
        double after;  // seconds since the step before
        int opens;
        int admitted;
    };
    const Step steps[] = {
        {0, 7, 5},    // a whole second's worth at first, no more
        {0.2, 3, 1},  // a fifth of a second renews one
        {0.5, 3, 2},  // half a second, two and a half
        {0.1, 1, 1},  // the half left over and a tenth's half make one
        {10, 9, 5},   // a long pause renews no more than one second's worth
    };
    Admission admission(limits);
    for (const Step& step : steps) {
        admission.clock_.AdvanceSeconds(step.after);
        int admitted = 0;
        for (int i = 0; i < step.opens; ++i) {
            const auto verdict = admission.Open("a");
            if (verdict.outcome == Outcome::Admit) {
                ++admitted;
                // The id just given out is NextId less one. Closing it at once keeps the limits on
                // open connections from refusing anything.
                admission.Close(admission.NextId() - 1);  // only the rate counts here
            } else {
                EXPECT_EQ(Name(verdict.outcome), std::string(Name(Outcome::TooFast)));
            }
        }
        EXPECT_EQ(admitted, step.admitted) << "after " << step.after << " s";
        // Another address has an allowance of its own.
        EXPECT_EQ(admission.Open("b").outcome, Outcome::Admit);
        admission.Close(admission.NextId() - 1);
    }
}

TEST(ConnectionAdmission, AClockSetBackDoesNotStopTheAllowanceFromRenewing) {
    ConnectionLimits limits;
    limits.newConnectionsPerAddressPerSecond = 2;
    Admission admission(limits);
    EXPECT_EQ(admission.Open("a").outcome, Outcome::Admit);
    EXPECT_EQ(admission.Open("a").outcome, Outcome::Admit);
    EXPECT_EQ(admission.Open("a").outcome, Outcome::TooFast);
    // Going back an hour must neither renew the allowance nor hold it up until the old time is
    // reached again. Half a second at 2 per second then makes the one that is admitted.
    admission.clock_.AdvanceSeconds(-3600);
    EXPECT_EQ(admission.Open("a").outcome, Outcome::TooFast);
    admission.clock_.AdvanceSeconds(0.5);  // renewed from the new time, not an hour on
    EXPECT_EQ(admission.Open("a").outcome, Outcome::Admit);
}

// An address is kept while it has a connection or a part-used allowance. At 4 per second, two
// opens leave 2; after 0.4 s there are 3.6, still short, and after 0.5 s the full 4.
TEST(ConnectionAdmission, AddressesWithoutConnectionsAreForgottenOnceTheirAllowanceIsWhole) {
    struct Case {
        double rate;
        double after;
        std::size_t kept;
    };
    const Case cases[] = {
        {0, 0, 0},    // no rate: nothing to remember of a closed address
        {4, 0, 1},    // its allowance is still short
        {4, 0.4, 1},  // still short of the two it spent
        {4, 0.5, 0},  // whole again
    };
    for (const Case& c : cases) {
        ConnectionLimits limits;
        limits.newConnectionsPerAddressPerSecond = c.rate;
        Admission admission(limits);
        ASSERT_EQ(admission.Open("a").outcome, Outcome::Admit);
        ASSERT_EQ(admission.Open("a").outcome, Outcome::Admit);
        ASSERT_EQ(admission.Open("b").outcome, Outcome::Admit);
        // Ids 1 and 2 are the two connections from a; the one from b stays open.
        admission.Close(1);
        admission.Close(2);
        admission.clock_.AdvanceSeconds(c.after);
        admission.admission_.Prune(admission.clock_.UtcNow());
        // The extra one is b, which must survive the pruning because it still has a connection.
        EXPECT_EQ(admission.admission_.AddressesKept(), c.kept + 1) << "rate " << c.rate << " after " << c.after;
        EXPECT_EQ(admission.admission_.ConnectionsFrom("a"), 0u);
        EXPECT_EQ(admission.admission_.ConnectionsFrom("b"), 1u);
    }
}

// With the rules per address off, one address may fill all 50 places. The next is refused as full,
// since the only requests that could give way are its own.
TEST(ConnectionAdmission, ZeroTurnsEachPerAddressRuleOff) {
    ConnectionLimits limits;
    limits.maxConnections = 50;
    limits.maxConnectionsPerAddress = 0;
    limits.newConnectionsPerAddressPerSecond = 0;
    limits.reservedConnections = 0;
    Admission admission(limits);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(admission.Open("proxy").outcome, Outcome::Admit) << i;
    EXPECT_EQ(admission.Open("proxy").outcome, Outcome::Full);
}

TEST(ConnectionAdmission, OneFloodingAddressLeavesTheCapToTheOthers) {
    // The defaults, scaled down: an address that opens connections as fast
    // as it may and never finishes a request.
    ConnectionLimits limits;
    limits.maxConnections = 100;
    limits.maxConnectionsPerAddress = 10;
    limits.newConnectionsPerAddressPerSecond = 20;
    limits.reservedConnections = 10;
    Admission admission(limits);
    int flooded = 0;
    for (int second = 0; second < 5; ++second) {
        // The first ten are admitted in the first second. After that the limit of 10 per address
        // refuses the rest, as none of the flood's connections is idle and could be exchanged.
        for (int i = 0; i < 200; ++i) flooded += admission.Open("flood").outcome == Outcome::Admit ? 1 : 0;
        admission.clock_.AdvanceSeconds(1);
    }
    EXPECT_EQ(flooded, 10);
    // The first 45 clients fill the 90 places beside the flood's 10. The last five need ten more:
    // eight come from the flood, which goes from 10 down to 2, and then, with no address busier
    // than the rest, two come from idle connections of other clients.
    for (int i = 0; i < 50; ++i) {
        const std::string client = "client-" + std::to_string(i);
        EXPECT_EQ(admission.Open(client).outcome, Outcome::Admit) << client;
        EXPECT_EQ(admission.Open(client, Phase::Idle).outcome, Outcome::Admit) << client;
    }
    // The last ones took the flood's places until it held no more than a client.
    EXPECT_EQ(admission.admission_.ConnectionsFrom("flood"), 2u);
    // The total is still the cap: 2 from the flood and 98 from the clients.
    EXPECT_EQ(admission.deadlines_.Count(), 100u);
}

}  // namespace
