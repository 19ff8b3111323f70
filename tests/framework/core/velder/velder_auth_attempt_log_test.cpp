// Every failed boot or refresh attempt is logged as a warning with its code
// and reason, so an application that shows nothing still leaves a trace.
#include <algorithm>

#include "tests/framework/core/velder/velder_fixture.h"

namespace velder_testing {
namespace {

using AttemptLog = VelderFixture;

// Keeps the Warning lines whose text begins with the prefix, in log order. rfind with start
// position 0 can match at index 0 alone, so a line that holds the prefix further in is left out.
std::vector<std::string> WarningsStartingWith(const testing_support::LogCapture& log, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : log.Lines())
        if (line.level == platform::LogLevel::Warning && line.text.rfind(prefix, 0) == 0) found.push_back(line.text);
    return found;
}

TEST_F(AttemptLog, EachFailedBootAttemptIsAWarningWithItsCodeAndReason) {
    Velder::forceFailFirstBoot = true;
    std::optional<int> failed;
    Velder& velder = Start();
    velder.onBootAuthFailed = [&](int code, const std::string&) { failed = code; };
    // The callback marks the end of the whole series of attempts. Counting the warnings before it
    // would miss retries still to come.
    ASSERT_TRUE(RunUntil([&] { return failed.has_value(); }));
    const auto warnings = WarningsStartingWith(log, "AuthRouter: boot attempt failed.");
    ASSERT_EQ(warnings.size(), 4u) << "the first attempt and three retries";
    for (const auto& warning : warnings)
        EXPECT_EQ(warning, "AuthRouter: boot attempt failed. code:499 reason:failed by forceFailFirstBoot = true.");
}

TEST_F(AttemptLog, EachFailedRefreshAttemptIsAWarningAndNoTokenIsLogged) {
    Velder& velder = StartLoggedOn("token-secret-1");
    Velder::forceFailTokenRefresh = true;
    // The API's 401 is what starts the refresh. The force switch then decides how the refresh
    // ends, not how this request ends.
    server.Respond("*", "/tq_mirlo/api/x.php", TestResponse::Text(401, ""));
    std::optional<int> failed;
    velder.onRefreshAuthFailed = [&](int code, const std::string&) { failed = code; };
    Velder::Http_Get(Url("/tq_mirlo/api/x.php"), nullptr, nullptr);
    ASSERT_TRUE(RunUntil([&] { return failed.has_value(); }));
    const auto warnings = WarningsStartingWith(log, "AuthRouter: refresh attempt failed.");
    ASSERT_EQ(warnings.size(), 4u);
    for (const auto& warning : warnings)
        EXPECT_EQ(warning, "AuthRouter: refresh attempt failed. code:500 reason:failed by forceFailTokenRefresh = true.");
    EXPECT_FALSE(log.ContainsSubstring("token-secret-1"));
}

TEST_F(AttemptLog, AnErrorAnswerLongerThanALogLineIsCutOnACharacterBoundary) {
    // 150 three-byte characters: byte 200 falls inside one of them.
    std::string answer;
    for (int i = 0; i < 150; ++i) answer += "\xE3\x81\x82";
    server.Respond("*", kBootPath, TestResponse::Text(401, answer));
    std::optional<int> failed;
    Velder& velder = Start();
    velder.onBootAuthFailed = [&](int code, const std::string&) { failed = code; };
    ASSERT_TRUE(RunUntil([&] { return failed.has_value(); }));
    const auto warnings = WarningsStartingWith(log, "AuthRouter: boot attempt failed. code:401 reason:");
    // A 401 on the boot is not retried, so there is one warning here, against four for the forced
    // failure.
    ASSERT_EQ(warnings.size(), 1u);
    const std::string prefix = "AuthRouter: boot attempt failed. code:401 reason:httpResponseCodeError:";
    const std::string shown = warnings[0].substr(prefix.size());
    ASSERT_TRUE(shown.ends_with("..."));
    // Takes off the three dots, so that what is left can be measured and compared with the answer
    // sent.
    const std::string kept = shown.substr(0, shown.size() - 3);
    EXPECT_EQ(kept.size() % 3, 0u) << "whole characters only";
    // The limit of 200 bytes counts "httpResponseCodeError:" too, which takes 22. Of the 178 left,
    // 59 characters fill 177 and the 60th would be split, so at most 199 bytes stand before the
    // dots.
    EXPECT_LE(("httpResponseCodeError:" + kept).size(), 200u);
    // What is kept must be the start of the answer, not merely a text of the right length.
    EXPECT_EQ(answer.rfind(kept, 0), 0u);
}

}  // namespace
}  // namespace velder_testing
