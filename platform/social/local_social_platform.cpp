/*
 * Keeps all boards in memory and mirrors them to one file. The constructor loads them, each
 * accepted report rewrites the complete file, and queries and the show listener are served from
 * memory.
 */
#include "platform/social/local_social_platform.h"

#include "platform/log/log.h"
#include "platform/social/detail/leaderboard_file.h"

namespace platform {

LocalSocialPlatform::LocalSocialPlatform(std::filesystem::path file) : file_(std::move(file)) {
    if (auto boards = detail::ReadLeaderboardFile(file_)) {
        boards_ = std::move(*boards);
    } else {
        Log::Warning("LocalSocialPlatform: leaderboard file unreadable, starting empty: " + file_.string());
    }
}

std::filesystem::path LocalSocialPlatform::DefaultFile(const PlatformPaths& paths) {
    return paths.platformOwn / "leaderboard";
}

void LocalSocialPlatform::AuthenticateLocalPlayer(Completion done) {
    // A failing outcome also clears an earlier successful authentication.
    authenticated_ = authOutcome_ == Outcome::Succeed;
    if (done) done(authenticated_);
}

void LocalSocialPlatform::ShowLeaderboardUI() {
    if (showListener_) showListener_(boards_);
}

void LocalSocialPlatform::ReportScore(std::int64_t score, const std::string& leaderboardId, Completion done) {
    bool stored = false;
    if (reportOutcome_ == Outcome::Succeed) {
        // The score goes into a copy, and the copy replaces the boards only once written, so
        // memory does not run ahead of the file after a failure.
        Boards changed = boards_;
        changed[leaderboardId].push_back(score);
        stored = detail::WriteLeaderboardFile(file_, changed);
        if (stored) boards_ = std::move(changed);
    }
    if (done) done(stored);
}

std::vector<std::int64_t> LocalSocialPlatform::Scores(const std::string& leaderboardId) const {
    // An unknown board gives an empty list and is not added.
    const auto found = boards_.find(leaderboardId);
    return found == boards_.end() ? std::vector<std::int64_t>{} : found->second;
}

}  // namespace platform
