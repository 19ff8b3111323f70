/*
 * Pins down how ReadURLScheme turns a URL into a map of parameters, with one table row for each
 * rule. Taken together, the rows give the order of work: the upper-case escapes %3F, %3D and %26
 * are decoded, the text is split at slashes, and the part after the second slash is cut at "?",
 * then at "&" and "=". A text of another shape yields an empty map, not an error.
 */
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "framework/notification/notifications.h"

namespace {

using VelderFramework::Notification::Notifications;
using Parameters = Notifications::Parameters;

struct Case {
    // Also becomes the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    std::string url;
    Parameters expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReadURLScheme : public testing::TestWithParam<Case> {};

TEST_P(ReadURLScheme, YieldsTheHostPartsQuery) {
    EXPECT_EQ(Notifications::ReadURLScheme(GetParam().url), GetParam().expected);
}

// Decoding before splitting has a visible effect: "a=x%3Dy" becomes "a=x=y", which splits into a,
// x and y, and what follows the second equals sign is dropped.
INSTANTIATE_TEST_SUITE_P(
    Urls, ReadURLScheme,
    testing::Values(
        Case{"two_pairs", "app://host?a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        Case{"percent_encoded_separators", "app://host%3Fa%3D1%26b%3D2", {{"a", "1"}, {"b", "2"}}},
        Case{"decoded_before_splitting", "app://host?a=x%3Dy", {{"a", "x"}}},
        Case{"lowercase_escapes_stay", "app://host%3fa%3d1", {}},
        Case{"later_pair_replaces_earlier", "app://host?a=1&a=2", {{"a", "2"}}},
        Case{"pair_without_equals_skipped", "app://host?a", {}},
        Case{"empty_value", "app://host?a=", {{"a", ""}}},
        Case{"empty_name", "app://host?=v", {{"", "v"}}},
        Case{"text_after_second_equals_dropped", "app://host?a=1=2", {{"a", "1"}}},
        Case{"empty_pairs_skipped", "app://host?a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        Case{"second_question_mark_ends_the_query", "app://host?a=1?b=2", {{"a", "1"}}},
        Case{"no_other_decoding", "app://host?q=%20x+y", {{"q", "%20x+y"}}},
        Case{"colons_in_values", "app://host?t=12:30", {{"t", "12:30"}}},
        Case{"no_query", "app://host", {}},
        Case{"empty_query", "app://host?", {}},
        Case{"query_after_a_path_ignored", "app://host/page?a=1", {}},
        Case{"no_slash", "host?a=1", {}},
        Case{"one_slash", "app:/host?a=1", {}},
        Case{"empty_text", "", {}},
        Case{"nothing_after_the_slashes", "app://", {}},
        Case{"no_scheme", "//host?a=1", {{"a", "1"}}},
        Case{"mailbox_line_end_stays_on_the_last_value", "app://host%3Fa%3D1%26b%3D2\n", {{"a", "1"}, {"b", "2\n"}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
