// Script lines as the shells read them: which lines are events, which are
// mistakes and what the error says.
#include <sstream>

#include <gtest/gtest.h>

#include "apps/script/script_line.h"
#include "apps/script/script_reader.h"

namespace {

using mirlo_script::ParseScriptLine;
using mirlo_script::ScriptLine;
using Kind = ScriptLine::Kind;

// Parses a line the test expects to be an event. An error is recorded as a non-fatal failure with
// the parser's reason, and a default ScriptLine comes back, so the caller's own checks still run
// on something valid.
ScriptLine Event(std::string_view text) {
    auto parsed = ParseScriptLine(text);
    if (auto* error = std::get_if<std::string>(&parsed)) ADD_FAILURE() << text << ": " << *error;
    // The check comes before std::get because std::get throws when the variant holds the error
    // string instead.
    return std::holds_alternative<ScriptLine>(parsed) ? std::get<ScriptLine>(parsed) : ScriptLine{};
}

// The counterpart of Event for lines that must be refused. An accepted line fails the test here,
// and the empty string returned then also differs from any non-empty reason the caller compares
// with.
std::string Error(std::string_view text) {
    auto parsed = ParseScriptLine(text);
    if (!std::holds_alternative<std::string>(parsed)) {
        ADD_FAILURE() << text << " was taken as an event";
        return {};
    }
    return std::get<std::string>(parsed);
}

TEST(ScriptLine, SpacesAndTabsBeforeTheVerbAreAllowed) {
    // The third text ends in a carriage return, as a line with a Windows ending does once getline
    // has taken the newline; the number must still read as 3.
    for (const char* text : {"  frames 3", "\tframes 3", " \t frames 3\r"}) {
        const auto line = Event(text);
        EXPECT_EQ(line.kind, Kind::Frames) << text;
        EXPECT_EQ(line.number, 3) << text;
    }
    // Blank and comment lines are not mistakes: they parse to Kind::Nothing.
    EXPECT_EQ(Event("   ").kind, Kind::Nothing);
    EXPECT_EQ(Event("  # a comment").kind, Kind::Nothing);
    // The message keeps its own spaces, leading ones included.
    EXPECT_EQ(Event("  message  two spaces").text, " two spaces");
}

TEST(ScriptLine, MistakesAreErrorsWithTheirReason) {
    struct Case {
        const char* line;
        const char* error;
    };
    // Reasons are compared whole, so rewording one in the parser means changing its row here. The
    // wait rows cover spellings that common number parsers accept: inf and 1e300 exceed the range,
    // while nan compares false with both bounds, so a check for "below 0 or above 86400" alone
    // would let it pass. "wait 5" has valid seconds but no text, and "Message" shows that verbs
    // are case-sensitive.
    const Case cases[] = {
        {"press 0", "press needs a footer button from 1 to 5"},
        {"press 6", "press needs a footer button from 1 to 5"},
        {"press 7", "press needs a footer button from 1 to 5"},
        {"press -1", "press needs a footer button from 1 to 5"},
        {"press x", "press needs a footer button from 1 to 5"},
        {"frames -2", "frames needs a whole number"},
        {"frames 1.5", "frames needs a whole number"},
        {"wait inf scene Main", "wait needs <seconds from 0 to 86400> <text>"},
        {"wait infinity scene Main", "wait needs <seconds from 0 to 86400> <text>"},
        {"wait nan scene Main", "wait needs <seconds from 0 to 86400> <text>"},
        {"wait 1e300 scene Main", "wait needs <seconds from 0 to 86400> <text>"},
        {"wait 86400.5 scene Main", "wait needs <seconds from 0 to 86400> <text>"},
        {"wait -1 scene Main", "wait needs <seconds from 0 to 86400> <text>"},
        {"wait 5", "wait needs <seconds from 0 to 86400> <text>"},
        {"navigate", "navigate needs a URL"},
        {"user alice@example.jp", "user needs <mail> <password> [<name> [<id>]]"},
        {"fail sign-in nope", "fail: unknown operation sign-in (one of: any, log-in, log-out, authentication-mail, "
                              "password-reset-mail, delete-user)"},
        {"state now", "state takes nothing after it"},
        {"store next refunded", "store needs next complete|cancelled|declined|deferred|background, or settle"},
        {"store settle all", "store needs next complete|cancelled|declined|deferred|background, or settle"},
        {"jump 3", "unknown event jump"},
        {"Message hello", "unknown event Message"},
    };
    for (const auto& c : cases) EXPECT_EQ(Error(c.line), c.error) << c.line;
}

// Both ends of the range are allowed: 0, and 86400, which is 24 * 60 * 60.
TEST(ScriptLine, WaitTakesSecondsUpToADay) {
    EXPECT_EQ(Event("wait 0 x").seconds, 0);
    EXPECT_EQ(Event("wait 86400 scene Main").seconds, 86400);
    const auto line = Event("wait 2.5 state url http://x/ y");
    // 2.5 has an exact binary form, so comparing with == is sound.
    EXPECT_EQ(line.seconds, 2.5);
    // The text is the whole rest of the line, inner spaces included, not just the next word.
    EXPECT_EQ(line.text, "state url http://x/ y");
}

TEST(ScriptLine, StoreLinesNameTheNextOutcome) {
    using Action = ScriptLine::StoreAction;
    const std::pair<const char*, Action> cases[] = {
        {"store next complete", Action::Complete},   {"store next cancelled", Action::Cancel},
        {"store next declined", Action::Decline},    {"store next deferred", Action::Defer},
        {"store next background", Action::Background}, {"store settle", Action::Settle},
    };
    // All six lines share Kind::Store; only the store field tells the outcomes apart.
    for (const auto& [text, action] : cases) {
        const auto line = Event(text);
        EXPECT_EQ(line.kind, Kind::Store) << text;
        EXPECT_EQ(line.store, action) << text;
    }
}

// Walks the parser's own table, so a verb added there is covered without an edit here. Only the
// "unknown event" error is ruled out: "navigate " may still fail for lack of a URL.
TEST(ScriptLine, EveryVerbOfTheTableIsKnownByItsName) {
    for (const auto& verb : mirlo_script::ScriptVerbs()) {
        const auto parsed = ParseScriptLine(std::string(verb.name) + " ");
        if (auto* error = std::get_if<std::string>(&parsed)) {
            EXPECT_NE(*error, "unknown event " + std::string(verb.name));
        }
    }
}

TEST(ScriptReader, NumbersLinesAndStopsAtTheFirstMistake) {
    std::istringstream script("# a session\n\nframes 2\n  message se\npress 7\nframes 1\n");
    const auto read = mirlo_script::ReadWholeScript(script);
    ASSERT_TRUE(std::holds_alternative<mirlo_script::ScriptError>(read));
    const auto& error = std::get<mirlo_script::ScriptError>(read);
    EXPECT_EQ(error.number, 5);
    EXPECT_EQ(error.Text(), "script line 5: press needs a footer button from 1 to 5");

    std::istringstream good("frames 2\n\n# c\n  message se\n");
    const auto lines = mirlo_script::ReadWholeScript(good);
    ASSERT_TRUE(std::holds_alternative<std::vector<mirlo_script::NumberedLine>>(lines));
    const auto& events = std::get<std::vector<mirlo_script::NumberedLine>>(lines);
    // Fatal on a mismatch, since the indexing below would otherwise run past the end.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].number, 1);
    EXPECT_EQ(events[1].number, 4);
    EXPECT_EQ(events[1].line.text, "se");
}

}  // namespace
