// The leaderboard operations over the local social platform.
#include <gtest/gtest.h>

#include "platform/social/local_social_platform.h"
#include "platform/social/social.h"
#include "shell/ranking/ranking_utility.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

namespace {

using mirlo::RankingUtility;
using platform::LocalSocialPlatform;
using Outcome = LocalSocialPlatform::Outcome;

// Installs the local platform as the process-wide one for the length of a test. Members are
// initialised before the constructor body runs, so "social" exists when it is installed, although
// it is declared below. The destructor uninstalls it, so the next test does not inherit it.
struct RankingTest : ::testing::Test {
    RankingTest() { platform::Social::Install(social); }
    ~RankingTest() override { platform::Social::Install(nullptr); }

    // Must be declared before "social", whose initialiser uses its path. Members are destroyed in
    // reverse order, so the directory object also outlives this fixture's pointer to the platform.
    testing_support::ScratchDir scratch;
    testing_support::LogCapture log;
    std::shared_ptr<LocalSocialPlatform> social = std::make_shared<LocalSocialPlatform>(scratch / "leaderboard");
};

// The local platform answers with the outcome set beforehand, success by default, so the log line
// can be checked right after the call.
TEST_F(RankingTest, AuthLogsTheOutcome) {
    RankingUtility::Auth();
    EXPECT_TRUE(log.Contains("Authenticated, checking achievements"));
    social->SetAuthenticationOutcome(Outcome::Fail);
    RankingUtility::Auth();
    EXPECT_TRUE(log.Contains("Failed to authenticate"));
}

// The report line is written before the outcome is known, so a failed report logs it as well. The
// scores cover zero, a negative value and the largest 64-bit value, which would not survive a
// narrower type on the way.
TEST_F(RankingTest, ReportScoreLogsTheReportAndItsOutcome) {
    const struct {
        std::int64_t score;
        Outcome outcome;
        std::string reportLine;
        std::string outcomeLine;
    } cases[] = {
        {0, Outcome::Succeed, "スコア 0 を次の Leaderboard に報告します。score", "スコア報告は成功しました"},
        {-42, Outcome::Succeed, "スコア -42 を次の Leaderboard に報告します。score", "スコア報告は成功しました"},
        {INT64_MAX, Outcome::Succeed, "スコア 9223372036854775807 を次の Leaderboard に報告します。score",
         "スコア報告は成功しました"},
        {7, Outcome::Fail, "スコア 7 を次の Leaderboard に報告します。score", "スコア報告は失敗しました"},
    };
    for (const auto& c : cases) {
        log.Clear();
        social->SetReportOutcome(c.outcome);
        RankingUtility::ReportScore(c.score);
        const std::vector<std::string> expected{c.reportLine, c.outcomeLine};
        // Compares all Info lines of the row, in order, so an extra or swapped line fails.
        EXPECT_EQ(log.Texts(platform::LogLevel::Info), expected);
    }
    // The failed 7 is missing: the platform keeps the accepted scores only, in the order they were
    // reported.
    EXPECT_EQ(social->Scores("score"), (std::vector<std::int64_t>{0, -42, INT64_MAX}));
}

// Reporting does not sign in first and does not ask whether anyone is signed in. The decision is
// left to the platform, which accepts the score here.
TEST_F(RankingTest, ReportsWithoutAuthenticatingFirst) {
    ASSERT_FALSE(social->IsAuthenticated());
    RankingUtility::ReportScore(5);
    EXPECT_EQ(social->Scores("score"), std::vector<std::int64_t>{5});
}

TEST_F(RankingTest, ShowLeaderboardUiReachesThePlatform) {
    int shown = 0;
    // The listener holds a reference to a local variable, so nothing may show the leaderboard
    // after this body has returned.
    social->SetShowListener([&](const LocalSocialPlatform::Boards&) { ++shown; });
    RankingUtility::ShowLeaderboardUI();
    EXPECT_EQ(shown, 1);
}

// With nothing installed, signing in and reporting log the same lines as a refusal, and showing
// the leaderboard simply returns. The fixture still holds its own platform object, which lets the
// last check confirm that the score did not reach it.
TEST_F(RankingTest, WithoutASocialPlatformEverythingFails) {
    platform::Social::Install(nullptr);
    RankingUtility::Auth();
    RankingUtility::ReportScore(3);
    RankingUtility::ShowLeaderboardUI();
    EXPECT_TRUE(log.Contains("Failed to authenticate"));
    EXPECT_TRUE(log.Contains("スコア報告は失敗しました"));
    EXPECT_TRUE(social->Scores("score").empty());
}

}  // namespace
