/*
 * Converts between the in-memory score lists and their JSON file. Reading is all or nothing: one
 * entry of the wrong type rejects the whole file, so callers do not receive a partial set of
 * boards.
 */
#include "platform/social/detail/leaderboard_file.h"

#include <nlohmann/json.hpp>

#include "platform/storage/atomic_file.h"

namespace platform::detail {

std::optional<LeaderboardScores> ReadLeaderboardFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return LeaderboardScores{};
    const auto bytes = ReadWholeFile(file);
    if (!bytes) return std::nullopt;
    // The last argument turns exceptions off; malformed text gives a discarded value, which the
    // object test below rejects.
    const auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    LeaderboardScores boards;
    for (const auto& [board, scores] : json.items()) {
        if (!scores.is_array()) return std::nullopt;
        // Indexing creates the entry, so a board with an empty array is kept.
        auto& list = boards[board];
        for (const auto& score : scores) {
            // A score of 12 passes, but 12.0 is a floating-point value and is rejected.
            if (!score.is_number_integer()) return std::nullopt;
            list.push_back(score.get<std::int64_t>());
        }
    }
    return boards;
}

bool WriteLeaderboardFile(const std::filesystem::path& file, const LeaderboardScores& boards) {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [board, scores] : boards) json[board] = scores;
    const std::string text = json.dump();
    return WriteFileAtomically(file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace platform::detail
