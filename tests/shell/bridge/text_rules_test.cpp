// The page bridge's text rules: splitting, command lookup, unescaping, the
// query joining rule and what may be logged of a message.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/bridge/loggable_message.h"
#include "shell/bridge/page_command.h"
#include "shell/bridge/page_message.h"
#include "shell/bridge/query_join.h"
#include "shell/bridge/uri_unescape.h"

namespace {

using mirlo::PageCommand;
using Fields = std::vector<std::string>;

// Each separator closes one field and opens the next, so n separators give n + 1 fields and empty
// text still gives one empty field. "footer_|||__|||_1" holds two adjacent separators, hence the
// empty field between "footer" and "1". Commands depend on this, because they take their arguments
// by position and a dropped empty field would shift the later ones.
TEST(PageMessageSplit, KeepsEveryEmptyField) {
    const struct {
        std::string message;
        Fields fields;
    } cases[] = {
        {"_|||_", {"", ""}},
        {"", {""}},
        {"redraw", {"redraw"}},
        {"se_|||_", {"se", ""}},
        {"bgm_|||_a_|||_", {"bgm", "a", ""}},
        {"footer_|||__|||_1", {"footer", "", "1"}},
        {"_|||__|||_", {"", "", ""}},
        {"a_|||||_b", {"a_|||||_b"}},       // no "_|||_" inside
        {"a_|||_|_|||_b", {"a", "|", "b"}},
        {"x_||_y", {"x_||_y"}},
    };
    // EXPECT lets the loop run on after a mismatch, so the message is printed to tell which row
    // failed.
    for (const auto& c : cases) EXPECT_EQ(mirlo::PageMessage::Split(c.message), c.fields) << c.message;
}

// The delimiter goes between fields and not after the last, so two empty fields give "," while a
// single empty field gives "". The main screen's "arr : " log line has this form, as in "arr :
// bgm,,x".
TEST(PageMessageSplit, JoinShowsTheFieldsAsTheLogDoes) {
    EXPECT_EQ(mirlo::PageMessage::Join({"footer", "3", "1"}, ","), "footer,3,1");
    EXPECT_EQ(mirlo::PageMessage::Join({"", ""}, ","), ",");
    EXPECT_EQ(mirlo::PageMessage::Join({""}, ","), "");
}

// The whole field has to equal the name. Nothing is trimmed or case-folded, so "se " and
// "redraw\n" come back as nullopt, just like a wrong name. This is stricter than the log masking,
// which ignores case.
TEST(PageCommandTable, MatchesExactlyAndCaseSensitively) {
    const struct {
        std::string name;
        std::optional<PageCommand> command;
    } cases[] = {
        {"footer", PageCommand::Footer},       {"history_back", PageCommand::HistoryBack},
        {"redraw", PageCommand::Redraw},       {"url_cur", PageCommand::UrlCur},
        {"bgm", PageCommand::Bgm},             {"se", PageCommand::Se},
        {"set_sound", PageCommand::SetSound},  {"purchase", PageCommand::Purchase},
        {"form_li", PageCommand::FormLi},      {"form_lo", PageCommand::FormLo},
        {"form_su", PageCommand::FormSu},      {"form_pwd", PageCommand::FormPwd},
        {"form_madr", PageCommand::FormMadr},  {"BGM", std::nullopt},
        {"Se", std::nullopt},                  {"Form_li", std::nullopt},
        {"se ", std::nullopt},                 {"", std::nullopt},
        {"redraw\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mirlo::FindPageCommand(c.name), c.command) << c.name;
}

// The count includes the command name as the first field. "footer" needs 3, for name, button and
// state, so "footer_|||_3" with its two fields is too short to run. It is a lower bound: "redraw"
// needs 1 and still runs with a further field after it.
TEST(PageCommandTable, MinimumFieldCounts) {
    const struct {
        PageCommand command;
        std::size_t fields;
    } cases[] = {
        {PageCommand::Footer, 3}, {PageCommand::HistoryBack, 1}, {PageCommand::Redraw, 1},
        {PageCommand::UrlCur, 2}, {PageCommand::Bgm, 2},         {PageCommand::Se, 1},
        {PageCommand::SetSound, 3}, {PageCommand::Purchase, 4},  {PageCommand::FormLi, 3},
        {PageCommand::FormLo, 1}, {PageCommand::FormSu, 3},      {PageCommand::FormPwd, 2},
        {PageCommand::FormMadr, 4},
    };
    // CommandName gives the failure output a readable name in place of the enum value.
    for (const auto& c : cases) EXPECT_EQ(mirlo::MinimumFields(c.command), c.fields) << mirlo::CommandName(c.command);
}

// Escapes are decoded one complete UTF-8 character at a time, and the bytes of an incomplete or
// invalid one keep their escaped spelling. In "%E3%81%82%E3" the first three escapes form a
// character and are decoded, while the last is a lead byte with nothing after it and stays. In
// "%%41" the first "%" is not followed by two hex digits, so it is copied and "%41" then becomes
// "A". Output is not scanned again, which is why "%2541" ends as "%41".
TEST(UriUnescape, DecodesValidSequencesAndLeavesTheRest) {
    const struct {
        std::string in;
        // A hex escape in a C++ literal runs on through any hex digit that follows it. The
        // expected text "\x82%E3" works because "%" ends the escape; a letter from a to f or a
        // digit there would be read as part of it.
        std::string out;
    } cases[] = {
        {"mypage%2Findex.php%3Fa%3D1%26b%3D2", "mypage/index.php?a=1&b=2"},
        {"payment/finish.php", "payment/finish.php"},
        {"a+b", "a+b"},                          // "+" is no space
        {"%E3%81%82", "\xE3\x81\x82"},           // one UTF-8 character
        {"%e3%81%82", "\xE3\x81\x82"},           // lower-case hex digits
        {"%zz", "%zz"},                          // not hexadecimal
        {"%4", "%4"},                            // cut short at the end
        {"100%", "100%"},
        {"%%41", "%A"},
        {"%E3%81", "%E3%81"},                    // truncated character
        {"%C0%AF", "%C0%AF"},                    // overlong form
        {"%ED%A0%80", "%ED%A0%80"},              // surrogate
        {"%FF%41", "%FFA"},                      // invalid byte stays, the rest decodes
        {"%80", "%80"},                          // stray continuation byte
        {"%E3%81%82%E3", "\xE3\x81\x82%E3"},
        {"%2541", "%41"},                        // decoded once only
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mirlo::UnescapeUri(c.in), c.out) << c.in;
}

// One "?" at any position selects "&", otherwise "?" is used. "page.php?" therefore becomes
// "page.php?&x=1", and an empty URL becomes "?x=1".
TEST(QueryJoining, AmpersandWhenAQuestionMarkIsAnywhere) {
    const struct {
        std::string url;
        std::string out;
    } cases[] = {
        {"page.php", "page.php?x=1"},
        {"page.php?a=1", "page.php?a=1&x=1"},
        {"page.php?", "page.php?&x=1"},
        {"pa?ge/path", "pa?ge/path&x=1"},  // only looks for the character
        {"", "?x=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(mirlo::AppendQueryParameter(c.url, "x=1"), c.out) << c.url;
}

// Masking works on the split fields and puts the separators back, so the number of fields stays
// visible. For "form_li" everything from the third field on is emptied. For "form_madr" the last
// field is kept when there are more than three, as it is the new address: with six fields, the
// third to the fifth are emptied. With just three, the third is the password and is emptied too.
TEST(LoggableMessage, EmptiesThePasswordAndEveryFieldItMaySpillInto) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"form_li_|||_a@b.jp_|||_s3cret", "form_li_|||_a@b.jp_|||_"},
        {"form_madr_|||_a@b.jp_|||_s3cret_|||_new@b.jp", "form_madr_|||_a@b.jp_|||__|||_new@b.jp"},
        // A password holding the separator spills into later fields: those go too.
        {"form_li_|||_a@b.jp_|||_pa_|||_ss-Secret9", "form_li_|||_a@b.jp_|||__|||_"},
        {"form_li_|||_a@b.jp_|||_s3cret_|||_extra_|||_more", "form_li_|||_a@b.jp_|||__|||__|||_"},
        {"form_madr_|||_a@b.jp_|||_pa_|||_ss_|||_new@b.jp", "form_madr_|||_a@b.jp_|||__|||__|||_new@b.jp"},
        {"form_madr_|||_a@b.jp_|||_p_|||_a_|||_ss_|||_new@b.jp",
         "form_madr_|||_a@b.jp_|||__|||__|||__|||_new@b.jp"},
        // The command name is matched ignoring case for the masking only.
        {"Form_li_|||_a@b.jp_|||_s3cret", "Form_li_|||_a@b.jp_|||_"},
        {"FORM_MADR_|||_a@b.jp_|||_s3cret_|||_new@b.jp", "FORM_MADR_|||_a@b.jp_|||__|||_new@b.jp"},
        {"form_lix_|||_a@b.jp_|||_s3cret", "form_lix_|||_a@b.jp_|||_s3cret"},
        {"form_madr_|||_a@b.jp_|||_s3cret", "form_madr_|||_a@b.jp_|||_"},  // too short to run, still masked
        {"form_li_|||_a@b.jp", "form_li_|||_a@b.jp"},
        {"form_li", "form_li"},
        {"form_su_|||_a@b.jp_|||_name", "form_su_|||_a@b.jp_|||_name"},
        {"footer_|||_3_|||_1", "footer_|||_3_|||_1"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(mirlo::LoggableMessage(c.in), c.out) << c.in;
}

}  // namespace
