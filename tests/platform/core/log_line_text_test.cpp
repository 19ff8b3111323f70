// What the log makes of lines with values from outside in them.
#include "platform/log/log_line_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/log/log.h"
#include "tests/support/log_capture.h"

namespace {

struct Case {
    std::string line;
    std::string written;
};

TEST(LogLineText, ControlCharactersAndIllFormedUtf8AreEscapedTheRestKept) {
    const Case cases[] = {
        {"server: GET /tq_mirlo/native_app/na_top.php -> 200", "server: GET /tq_mirlo/native_app/na_top.php -> 200"},
        {"", ""},
        {"a\nb", "a\\x0Ab"},
        {"a\r\n[info] server: granted 100 coins", "a\\x0D\\x0A[info] server: granted 100 coins"},
        {"colour \x1b[31mred", "colour \\x1B[31mred"},
        {"tab\there", "tab\\x09here"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7F"},
        // Well-formed UTF-8 stays as it is: Japanese lines, accents, emoji.
        {"ログイン成功 caf\xc3\xa9 \xf0\x9f\x8e\xae", "ログイン成功 caf\xc3\xa9 \xf0\x9f\x8e\xae"},
        // C1 controls (a terminal's CSI among them) and the line separators.
        {"x\xc2\x9b" "31m", "x\\u009B31m"},
        {"x\xc2\x85y", "x\\u0085y"},
        {"x\xe2\x80\xa8y\xe2\x80\xa9", "x\\u2028y\\u2029"},
        // Ill-formed: a lone continuation byte, a cut sequence, an overlong
        // form, a surrogate, a byte that never starts one, past U+10FFFF.
        {"a\x80z", "a\\x80z"},
        {"a\xe3\x83", "a\\xE3\\x83"},
        {"a\xc0\xaf", "a\\xC0\\xAF"},
        {"a\xed\xa0\x80", "a\\xED\\xA0\\x80"},
        {"a\xffz", "a\\xFFz"},
        {"a\xf4\x90\x80\x80", "a\\xF4\\x90\\x80\\x80"},
        // An overlong newline stays escaped, never decoded into one.
        {"a\xc0\x8a", "a\\xC0\\x8A"},
        // A backslash is text like any other.
        {"C:\\x0A", "C:\\x0A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::LogLineText(c.line), c.written) << c.written;
        EXPECT_EQ(platform::IsPlainLogLine(c.line), c.line == c.written) << c.written;
    }
}

TEST(LogLineText, EverySinkGetsTheEscapedLine) {
    testing_support::LogCapture log;
    platform::Log::Info("server: GET /x\n[info] server: granted 100 coins -> 404");
    platform::Log::Warning("plain line");
    EXPECT_TRUE(log.Contains("server: GET /x\\x0A[info] server: granted 100 coins -> 404"));
    EXPECT_TRUE(log.Contains("plain line"));
    for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find('\n'), std::string::npos);
}

}  // namespace
