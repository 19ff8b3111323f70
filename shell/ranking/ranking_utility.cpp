/*
 * Looks up the active social platform on each call and passes it the request with a logging
 * completion. Where none is active, sign-in and score reports run that same completion with false,
 * so the log reads like any other failure.
 */
#include "shell/ranking/ranking_utility.h"

#include <functional>
#include <string>

#include "platform/log/log.h"
#include "platform/social/social.h"

namespace mirlo {

namespace {

// The completion of every report: one handler, made on first use.
const std::function<void(bool)>& reportHandler() {
    // A function-local static is built once and lives until the program ends, so the returned
    // reference stays valid.
    static const std::function<void(bool)> handler = [](bool success) {
        platform::Log::Info(success ? "スコア報告は成功しました" : "スコア報告は失敗しました");
    };
    return handler;
}

}  // namespace

void RankingUtility::Auth() {
    auto social = platform::Social::Active();
    if (!social) {
        ProcessAuthentication(false);
        return;
    }
    // ProcessAuthentication is static, so the callback depends on no object's lifetime.
    social->AuthenticateLocalPlayer(&RankingUtility::ProcessAuthentication);
}

void RankingUtility::ProcessAuthentication(bool success) {
    platform::Log::Info(success ? "Authenticated, checking achievements" : "Failed to authenticate");
}

void RankingUtility::ShowLeaderboardUI() {
    if (auto social = platform::Social::Active()) {
        social->ShowLeaderboardUI();
    } else {
        // This operation has no completion to run, so the missing platform is logged directly.
        platform::Log::Warning("RankingUtility: no social platform to show the leaderboard");
    }
}

void RankingUtility::ReportScore(std::int64_t score) {
    platform::Log::Info("スコア " + std::to_string(score) + " を次の Leaderboard に報告します。" + LEADERBOARD_ID);
    auto social = platform::Social::Active();
    if (!social) {
        reportHandler()(false);
        return;
    }
    social->ReportScore(score, LEADERBOARD_ID, reportHandler());
}

}  // namespace mirlo
