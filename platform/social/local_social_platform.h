#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform_export.h"
#include "platform/social/social_platform.h"
#include "platform/storage/platform_paths.h"

namespace platform {

// A social platform on the device alone: the local player, and leaderboards
// that keep every reported score per board in one file of the platform's own
// directory, replaced atomically on each report, so scores survive the run.
//
// Completions run before the call returns (there is no service to wait for).
// Tests make authentication or reports fail: a failed report stores nothing;
// a report whose file cannot be written fails as well. Showing the
// leaderboard hands the boards to the show listener (the headless driver
// prints them). Main thread only.
class VELDER_PLATFORM_EXPORT LocalSocialPlatform final : public SocialPlatform {
public:
    enum class Outcome { Succeed, Fail };
    using Boards = std::map<std::string, std::vector<std::int64_t>>;
    using ShowListener = std::function<void(const Boards& boards)>;

    explicit LocalSocialPlatform(std::filesystem::path file);

    // "leaderboard" in the platform's own directory.
    static std::filesystem::path DefaultFile(const PlatformPaths& paths);

    void AuthenticateLocalPlayer(Completion done) override;
    void ShowLeaderboardUI() override;
    void ReportScore(std::int64_t score, const std::string& leaderboardId, Completion done) override;

    void SetAuthenticationOutcome(Outcome outcome) { authOutcome_ = outcome; }
    void SetReportOutcome(Outcome outcome) { reportOutcome_ = outcome; }
    void SetShowListener(ShowListener listener) { showListener_ = std::move(listener); }

    bool IsAuthenticated() const { return authenticated_; }
    // Scores of one board in the order reported.
    std::vector<std::int64_t> Scores(const std::string& leaderboardId) const;
    const Boards& AllBoards() const { return boards_; }

private:
    std::filesystem::path file_;
    Boards boards_;
    Outcome authOutcome_ = Outcome::Succeed;
    Outcome reportOutcome_ = Outcome::Succeed;
    bool authenticated_ = false;
    ShowListener showListener_;
};

}  // namespace platform
