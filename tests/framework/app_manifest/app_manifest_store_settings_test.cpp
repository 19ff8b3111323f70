/*
 * Pins down the text form of the shipped build manifest. Prettify is a plain text replacement that
 * knows nothing of JSON, so the table feeds it fragments as well as whole objects. The later tests
 * go through BuildManifestText, which serialises a record, prettifies it, and keeps the compact
 * form when prettifying would damage a value.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "framework/app_manifest/app_manifest_store_settings.h"
#include "framework/app_manifest/build_manifest_object.h"
#include "framework/app_manifest/build_manifest_text.h"

namespace app_manifest_tests {
namespace {

using VelderFramework::AppManifest::AppManifestStoreSettings;
using VelderFramework::AppManifest::BuildManifestObject;
using VelderFramework::AppManifest::BuildManifestText;

struct PrettifyCase {
    const char* name;
    std::string input;
    std::string expected;
    // GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes
    // of the struct.
    friend void PrintTo(const PrettifyCase& value, std::ostream* out) { *out << value.name; }
};

class Prettify : public ::testing::TestWithParam<PrettifyCase> {};

TEST_P(Prettify, AppliesTheThreeReplacementsInOrder) {
    EXPECT_EQ(AppManifestStoreSettings::Prettify(GetParam().input), GetParam().expected);
}

// The replacements are {" to {\t\n\t", then ", to ",\n\t, then "} to "\n}. For {"n":"x","m":1} the
// first two apply, but the final brace follows a digit, so it stays on the last line.
INSTANTIATE_TEST_SUITE_P(
    Texts, Prettify,
    ::testing::Values(
        PrettifyCase{"Empty", "", ""},
        PrettifyCase{"NoQuotesOrBraces", "plain text, with commas: 1,2,3\n", "plain text, with commas: 1,2,3\n"},
        PrettifyCase{"BracesWithoutAdjacentQuotes", "{ \"a\" : 1 }", "{ \"a\" : 1 }"},
        PrettifyCase{"OneMember", R"({"a":"b"})", "{\t\n\t\"a\":\"b\"\n}"},
        PrettifyCase{"TwoMembers", R"({"a":"1","b":"2"})", "{\t\n\t\"a\":\"1\",\n\t\"b\":\"2\"\n}"},
        PrettifyCase{"NumberLastIsNotClosedOnItsOwnLine", R"({"n":"x","m":1})", "{\t\n\t\"n\":\"x\",\n\t\"m\":1}"},
        PrettifyCase{"Nested", R"({"a":{"b":"c"}})", "{\t\n\t\"a\":{\t\n\t\"b\":\"c\"\n}}"},
        // The first replacement's output is not seen again by itself, but the
        // second one does see what the first produced.
        PrettifyCase{"QuoteCommaAfterBraceQuote", R"({"",)", "{\t\n\t\"\",\n\t"},
        PrettifyCase{"RepeatedQuoteComma", R"(",",)", "\",\n\t\",\n\t"},
        PrettifyCase{"LoneQuoteBrace", "\"}", "\"\n}"}),
    [](const auto& param) { return std::string(param.param.name); });

// Fields without a value are left out, and one line feed follows the closing brace.
TEST(BuildManifestText, IsThePrettifiedJsonOfTheRecord) {
    BuildManifestObject record;
    record.appVersion = "0.1.0";
    record.scmCommitId = "abc";
    EXPECT_EQ(BuildManifestText(record), "{\t\n\t\"appVersion\":\"0.1.0\",\n\t\"scmCommitId\":\"abc\"\n}\n");
}

// A branch may be named a",b: Prettify would put a raw line feed inside that
// string and the shipped manifest would not parse.
TEST(BuildManifestText, FallsBackToCompactJsonWhenPrettifyWouldBreakAValue) {
    BuildManifestObject record;
    record.appVersion = "0.1.0";
    record.scmBranch = "a\",b";
    // Serialised, the branch reads a\",b, and its escaped quote plus comma would match the second
    // replacement. The compact form still ends in a line feed.
    EXPECT_EQ(BuildManifestText(record), "{\"appVersion\":\"0.1.0\",\"scmBranch\":\"a\\\",b\"}\n");
}

}  // namespace
}  // namespace app_manifest_tests
