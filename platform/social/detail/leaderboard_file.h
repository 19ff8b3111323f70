#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::detail {

using LeaderboardScores = std::map<std::string, std::vector<std::int64_t>>;

// The leaderboard file: a JSON object from board identifier to the array of
// its scores. Reading gives absent for a file that exists but is no such
// object; a missing file reads as no boards.
std::optional<LeaderboardScores> ReadLeaderboardFile(const std::filesystem::path& file);
bool WriteLeaderboardFile(const std::filesystem::path& file, const LeaderboardScores& boards);

}  // namespace platform::detail
