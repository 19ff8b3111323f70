#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"

namespace game_server {

// How many failed log-ins are let through before each further failure makes
// the next attempt wait, and how long the waits grow.
struct LoginThrottleSettings {
    // Failures of one mail address before its waits start.
    int failuresPerAccount = 5;
    // Failures from one client address (every mail it tried) before its waits start.
    int failuresPerAddress = 20;
    // The first wait; each further failure doubles it, up to the longest.
    double firstWaitSeconds = 1;
    double longestWaitSeconds = 15 * 60;
    // A key with no failure for this long starts over.
    double forgetAfterSeconds = 60 * 60;
    // Keys remembered at most; past it the stalest are forgotten first, so a
    // flood of invented mail addresses costs bounded memory.
    std::size_t maxKeys = 100'000;
};

// Counts failed log-ins per mail address and per client address and says
// when the next attempt may come. Thread-safe: log-ins run on the handler pool.
//
// A mail address nobody has counts like a real one, so the answers tell
// nothing about which accounts exist. A success forgets the account's
// failures but not the address's: one valid account must not reset the
// count of someone guessing at others. The counts live in this process.
class LoginThrottle {
public:
    LoginThrottle(const platform::Clock& clock, LoginThrottleSettings settings);

    // Seconds until an attempt for `mail` from `address` is taken again;
    // absent when it may go ahead now.
    std::optional<double> WaitBeforeAttempt(std::string_view mail, std::string_view address);
    void Failed(std::string_view mail, std::string_view address);
    void Succeeded(std::string_view mail);
    // How many mail and client addresses are counted now.
    std::size_t Remembered();

private:
    struct Count {
        int failures = 0;
        platform::Ticks lastFailure = 0;
        platform::Ticks blockedUntil = 0;
    };

    // Absent when the key is not blocked at `now`.
    std::optional<platform::Ticks> blockedFor(const std::string& key, platform::Ticks now);
    void fail(const std::string& key, int freeFailures, platform::Ticks now);
    void forgetStale(platform::Ticks now);

    const platform::Clock& clock_;
    LoginThrottleSettings settings_;
    std::mutex mutex_;
    std::map<std::string, Count, std::less<>> counts_;
};

}  // namespace game_server
