/*
 * Checks how a request target becomes a decoded path and a list of parameters. Decoding leaves
 * broken escapes as they are, while a target that is no path gives an empty result instead of a
 * partly parsed one.
 */
#include "server/http/web_target.h"

#include <gtest/gtest.h>

namespace {

using game_server::web::Params;
using game_server::web::ParseQuery;
using game_server::web::ParseTarget;
using game_server::web::PercentDecode;

TEST(WebTarget, PercentDecodingKeepsBrokenEscapesAndTreatsPlusByContext) {
    struct Case {
        const char* text;
        bool plusIsSpace;
        std::string decoded;
    };
    // An escape needs two hex digits, so "%4" and "%zz1" stay as text. "%e3%81%82" becomes three
    // single bytes, which together form one UTF-8 character.
    const Case cases[] = {
        {"a%20b", false, "a b"},   {"a+b", false, "a+b"},  {"a+b", true, "a b"},    {"%2e%2E", false, ".."},
        {"100%", false, "100%"},   {"%4", false, "%4"},    {"%zz1", false, "%zz1"}, {"%e3%81%82", false, "\xe3\x81\x82"},
        {"", false, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(PercentDecode(c.text, c.plusIsSpace), c.decoded) << c.text;
}

TEST(WebTarget, QueriesAndFormsKeepEveryValueInOrder) {
    // "c" without "=" gets an empty value, but the gap in "&&" adds no entry. "x%3Dy" is split
    // before it is decoded, so its "=" stays in the value.
    EXPECT_EQ(ParseQuery("a=1&b=&c&a=2&&d=x%3Dy+z"),
              (Params{{"a", "1"}, {"b", ""}, {"c", ""}, {"a", "2"}, {"d", "x=y z"}}));
    EXPECT_TRUE(ParseQuery("").empty());
}

TEST(WebTarget, ATargetIsADecodedPathAndItsQuery) {
    const auto target = ParseTarget("/tq_mirlo/payment/na_purchase_ready.php?opensocial_viewer_id=v%201");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->path, "/tq_mirlo/payment/na_purchase_ready.php");
    EXPECT_EQ(target->query, (Params{{"opensocial_viewer_id", "v 1"}}));

    const auto bundles = ParseTarget("/bundles/%2e%2e/secret.txt");
    ASSERT_TRUE(bundles);
    EXPECT_EQ(bundles->path, "/bundles/../secret.txt");  // the mount point refuses it, not the parser
}

TEST(WebTarget, TargetsThatAreNoPathAreRefused) {
    // The last target does start with a slash; it is refused for the zero byte it decodes to.
    for (const char* target : {"", "*", "http://127.0.0.1/tq_mirlo/", "tq_mirlo/index.php", "/a%00b"}) {
        EXPECT_FALSE(ParseTarget(target)) << target;
    }
}

}  // namespace
