// The local leaderboard: scores per board kept in a file across runs, and
// failures tests can script.
#include <fstream>

#include <gtest/gtest.h>

#include "platform/social/local_social_platform.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_dir.h"

namespace {

using platform::LocalSocialPlatform;
using Outcome = LocalSocialPlatform::Outcome;

struct LocalSocialTest : ::testing::Test {
    testing_support::ScratchDir scratch;
    testing_support::LogCapture log;
    // Members initialise in declaration order, so scratch must stay above file, whose initialiser
    // reads it. The "platform" folder does not exist yet, so the first stored score also has to
    // create it.
    std::filesystem::path file = scratch / "platform" / "leaderboard";

    // Makes one report and hands back what the callback said, or nothing if it never ran. The
    // callback captures locals by reference, so it must run before ReportScore returns; a missing
    // or a second call shows up as a count other than 1.
    std::optional<bool> Report(LocalSocialPlatform& social, std::int64_t score, const std::string& board) {
        std::optional<bool> outcome;
        int calls = 0;
        social.ReportScore(score, board, [&](bool ok) {
            outcome = ok;
            ++calls;
        });
        EXPECT_EQ(calls, 1);
        return outcome;
    }
};

TEST_F(LocalSocialTest, ScoresPerBoardSurviveTheRun) {
    {
        LocalSocialPlatform social(file);
        EXPECT_EQ(Report(social, 10, "score"), true);
        EXPECT_EQ(Report(social, -3, "score"), true);
        // The smallest 64-bit value and a board name with quotes test the ends of what the file
        // must carry unchanged.
        EXPECT_EQ(Report(social, INT64_MIN, "weekly \"best\""), true);
    }
    LocalSocialPlatform again(file);
    EXPECT_EQ(again.Scores("score"), (std::vector<std::int64_t>{10, -3}));
    EXPECT_EQ(again.Scores("weekly \"best\""), std::vector<std::int64_t>{INT64_MIN});
    EXPECT_TRUE(again.Scores("other").empty());
}

TEST_F(LocalSocialTest, ScriptedFailuresStoreNothing) {
    LocalSocialPlatform social(file);
    social.SetReportOutcome(Outcome::Fail);
    EXPECT_EQ(Report(social, 1, "score"), false);
    EXPECT_TRUE(social.Scores("score").empty());
    EXPECT_FALSE(std::filesystem::exists(file));

    // Starts as the opposite of the expected answer, so the check fails if the callback never
    // runs.
    bool authenticated = true;
    social.SetAuthenticationOutcome(Outcome::Fail);
    social.AuthenticateLocalPlayer([&](bool ok) { authenticated = ok; });
    EXPECT_FALSE(authenticated);
    EXPECT_FALSE(social.IsAuthenticated());
    social.SetAuthenticationOutcome(Outcome::Succeed);
    social.AuthenticateLocalPlayer([&](bool ok) { authenticated = ok; });
    EXPECT_TRUE(authenticated);
}

TEST_F(LocalSocialTest, AReportThatCannotBeWrittenFails) {
    std::filesystem::create_directories(file);  // a directory where the file should be
    LocalSocialPlatform social(file);
    EXPECT_EQ(Report(social, 1, "score"), false);
    // A score that could not be written is not kept in memory either, so readers never see one
    // that the file lacks.
    EXPECT_TRUE(social.Scores("score").empty());
}

TEST_F(LocalSocialTest, AnUnreadableFileStartsEmptyAndIsReplaced) {
    // Each text breaks another rule: JSON syntax, an object at the top, whole numbers in a list, a
    // list per board. One bad entry rejects the whole file: the third text holds a usable 1, yet
    // no board is loaded.
    const std::string bad[] = {"not json", "[1,2]", "{\"score\": [1, \"x\"]}", "{\"score\": 3}", "{\"s\": [1.5]}"};
    for (const auto& content : bad) {
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the platform reads it. It also truncates the good file that the round before left
        // behind.
        std::ofstream(file) << content;
        LocalSocialPlatform social(file);
        EXPECT_TRUE(social.AllBoards().empty()) << content;
        EXPECT_TRUE(log.ContainsSubstring("leaderboard file unreadable")) << content;
        EXPECT_EQ(Report(social, 4, "score"), true);
        // A second instance has only the file to read from, so finding just 4 shows that the bad
        // text was replaced.
        EXPECT_EQ(LocalSocialPlatform(file).Scores("score"), std::vector<std::int64_t>{4});
    }
}

TEST_F(LocalSocialTest, ShowingHandsTheBoardsToTheListener) {
    LocalSocialPlatform social(file);
    Report(social, 8, "score");
    LocalSocialPlatform::Boards seen;
    social.SetShowListener([&](const LocalSocialPlatform::Boards& boards) { seen = boards; });
    social.ShowLeaderboardUI();
    EXPECT_EQ(seen.at("score"), std::vector<std::int64_t>{8});
}

}  // namespace
