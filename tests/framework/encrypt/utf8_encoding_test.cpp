#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "framework/encrypt/utf8_encoding.h"

namespace {

using VelderFramework::Encrypt::Bytes;
using VelderFramework::Encrypt::Utf8Encoding;

const std::string FFFD = "\xEF\xBF\xBD";

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

// Test names carry the case; keep ctest output free of byte dumps.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }


class Utf8Replacement : public testing::TestWithParam<Case> {};

// Every maximal ill-formed subpart becomes one U+FFFD; well-formed text,
// including the first and last code points of each length, passes unchanged.
TEST_P(Utf8Replacement, ReplacesEachIllFormedSubpartOnce) {
    const Case& c = GetParam();
    const Utf8Encoding utf8;
    EXPECT_EQ(Utf8Encoding::IsWellFormed(c.input), c.input == c.expected);
    const Bytes bytes = utf8.GetBytes(c.input);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected);
    EXPECT_EQ(utf8.GetString(Bytes(c.input.begin(), c.input.end())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Replacement,
    testing::Values(Case{"empty", "", ""}, Case{"ascii", "plain text 123", "plain text 123"},
                    Case{"long_ascii_then_multibyte", std::string(70, 'a') + "\xC3\xA9", std::string(70, 'a') + "\xC3\xA9"},
                    Case{"boundaries", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
                    Case{"lone_continuation", "a\x80z", "a" + FFFD + "z"},
                    Case{"overlong_two_byte", "\xC0\xAF", FFFD + FFFD},
                    Case{"overlong_three_byte", "\xE0\x80\xAF", FFFD + FFFD + FFFD},
                    Case{"encoded_high_surrogate", "\xED\xA0\x80", FFFD + FFFD + FFFD},
                    Case{"beyond_u10ffff", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
                    Case{"truncated_at_end", "ab\xE6\x97", "ab" + FFFD},
                    Case{"truncated_before_ascii", "\xF0\x9F\x8Ex", FFFD + "x"},
                    Case{"invalid_lead", "\xFF\xFE", FFFD + FFFD},
                    Case{"after_long_ascii_run", std::string(40, 'b') + "\x80" + std::string(9, 'c'),
                         std::string(40, 'b') + FFFD + std::string(9, 'c')},
                    // The ASCII scan skips 128 bytes per step: faults in the
                    // middle and at the last byte of such steps, and after
                    // well-formed non-ASCII between them, are still found.
                    Case{"deep_in_wide_steps",
                         std::string(200, 'a') + "\x80" + std::string(182, 'b') + "\xC3\xA9" + std::string(125, 'c') +
                             "\xFF" + std::string(128, 'd'),
                         std::string(200, 'a') + FFFD + std::string(182, 'b') + "\xC3\xA9" + std::string(125, 'c') +
                             FFFD + std::string(128, 'd')},
                    Case{"last_byte_of_a_wide_step", std::string(255, 'e') + "\xED\xA0\x80",
                         std::string(255, 'e') + FFFD + FFFD + FFFD}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
