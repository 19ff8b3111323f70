#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform_export.h"

namespace platform {

// The engine's social-platform interface: the local player and leaderboards.
// Each asynchronous operation calls its completion exactly once, on the main
// thread, with true for success.
class VELDER_PLATFORM_EXPORT SocialPlatform {
public:
    using Completion = std::function<void(bool success)>;

    virtual ~SocialPlatform() = default;

    virtual void AuthenticateLocalPlayer(Completion done) = 0;
    virtual void ShowLeaderboardUI() = 0;
    virtual void ReportScore(std::int64_t score, const std::string& leaderboardId, Completion done) = 0;
};

}  // namespace platform
