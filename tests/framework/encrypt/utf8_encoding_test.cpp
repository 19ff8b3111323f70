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

// Every maximal ill-formed subpart becomes one U+FFFD, and an encoded
// surrogate (a character UTF-8 cannot carry) becomes one U+FFFD as a whole;
// well-formed text, including the first and last code points of each length,
// passes unchanged.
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
                    Case{"encoded_high_surrogate", "\xED\xA0\x80", FFFD},
                    Case{"encoded_low_surrogate_between_text", "a\xED\xBF\xBFz", "a" + FFFD + "z"},
                    Case{"surrogate_pair_written_as_two", "\xED\xA0\xBD\xED\xB2\xA9", FFFD + FFFD},
                    Case{"truncated_surrogate", "\xED\xA0x\xED\xAF", FFFD + "x" + FFFD},
                    Case{"last_before_surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
                    Case{"surrogate_lead_alone", "\xED" "a\xED\xC0", FFFD + "a" + FFFD + FFFD},
                    Case{"beyond_u10ffff", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
                    Case{"truncated_at_end", "ab\xE6\x97", "ab" + FFFD},
                    Case{"truncated_before_ascii", "\xF0\x9F\x8Ex", FFFD + "x"},
                    Case{"invalid_lead", "\xFF\xFE", FFFD + FFFD},
                    Case{"after_long_ascii_run", std::string(40, 'b') + "\x80" + std::string(9, 'c'),
                         std::string(40, 'b') + FFFD + std::string(9, 'c')},
                    // Text is checked in blocks of 4096 bytes that end before a
                    // character they would cut: faults in the middle, at the
                    // last byte and across the end of a block, after
                    // well-formed non-ASCII, are still found.
                    Case{"deep_in_blocks",
                         std::string(5000, 'a') + "\x80" + std::string(182, 'b') + "\xC3\xA9" + std::string(125, 'c') +
                             "\xFF" + std::string(128, 'd'),
                         std::string(5000, 'a') + FFFD + std::string(182, 'b') + "\xC3\xA9" + std::string(125, 'c') +
                             FFFD + std::string(128, 'd')},
                    Case{"surrogate_across_a_block_end", std::string(4095, 'e') + "\xED\xA0\x80",
                         std::string(4095, 'e') + FFFD},
                    Case{"characters_across_block_ends", std::string(4094, 'f') + "\xF0\x9F\x8E\xAE" + std::string(4093, 'g') + "\xE6\x97\xA5",
                         std::string(4094, 'f') + "\xF0\x9F\x8E\xAE" + std::string(4093, 'g') + "\xE6\x97\xA5"},
                    Case{"truncated_at_a_block_end", std::string(4095, 'h') + "\xE6\x97" + std::string(10, 'i'),
                         std::string(4095, 'h') + FFFD + std::string(10, 'i')},
                    // Densely broken text, then a long clean run and a late fault.
                    Case{"broken_then_clean", std::string(300, '\xFF') + std::string(9000, 'j') + "\xC0",
                         [] {
                             std::string out;
                             for (int i = 0; i < 300; ++i) out += FFFD;
                             return out + std::string(9000, 'j') + FFFD;
                         }()}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The offset of the first fault, wherever it falls, and never inside a
// character: the longest well-formed prefix.
TEST(Utf8Prefix, StopsAtTheFirstFault) {
    const std::string mixed = [] {
        std::string s;
        while (s.size() < 9000) s += "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xAE";
        return s;
    }();
    EXPECT_EQ(Utf8Encoding::WellFormedPrefix(mixed), mixed.size());
    for (const std::size_t at : {std::size_t{0}, std::size_t{4090}, std::size_t{4096}, std::size_t{8000}}) {
        std::string broken = mixed;
        // Back to a character start, then a surrogate there.
        std::size_t start = at;
        while ((static_cast<unsigned char>(broken[start]) & 0xC0) == 0x80) --start;
        broken.insert(start, "\xED\xA0\x80");
        EXPECT_EQ(Utf8Encoding::WellFormedPrefix(broken), start) << at;
    }
    EXPECT_EQ(Utf8Encoding::WellFormedPrefix(mixed.substr(0, mixed.size() - 1)), mixed.size() - 4);
}

}  // namespace
