#pragma once

#include <cstdint>

namespace mirlo {

// The shell's leaderboard: sign the local player in, show the leaderboard
// screen, report a score to the board "score", through the social platform
// of the run (platform::Social). Stateless; outcomes are only logged. Without
// a social platform installed every operation counts as failed. Main thread.
class RankingUtility {
public:
    static constexpr const char* LEADERBOARD_ID = "score";

    static void Auth();
    static void ProcessAuthentication(bool success);
    static void ShowLeaderboardUI();
    static void ReportScore(std::int64_t score);
};

}  // namespace mirlo
