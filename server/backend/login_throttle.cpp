#include "server/backend/login_throttle.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

namespace game_server {

namespace {

// Mail addresses differ in case only in ways nobody relies on; one count for all spellings.
std::string AccountKey(std::string_view mail) {
    std::string key = "mail:";
    for (const char c : mail) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

std::string AddressKey(std::string_view address) { return "addr:" + std::string(address); }

}  // namespace

LoginThrottle::LoginThrottle(const platform::Clock& clock, LoginThrottleSettings settings)
    : clock_(clock), settings_(settings) {}

std::optional<double> LoginThrottle::WaitBeforeAttempt(std::string_view mail, std::string_view address) {
    const platform::Ticks now = clock_.UtcNow();
    const std::lock_guard lock(mutex_);
    std::optional<platform::Ticks> wait = blockedFor(AccountKey(mail), now);
    if (!address.empty()) {
        if (const auto byAddress = blockedFor(AddressKey(address), now)) wait = std::max(wait.value_or(0), *byAddress);
    }
    if (!wait) return std::nullopt;
    return platform::TicksToSeconds(*wait);
}

void LoginThrottle::Failed(std::string_view mail, std::string_view address) {
    const platform::Ticks now = clock_.UtcNow();
    const std::lock_guard lock(mutex_);
    fail(AccountKey(mail), settings_.failuresPerAccount, now);
    if (!address.empty()) fail(AddressKey(address), settings_.failuresPerAddress, now);
    if (counts_.size() > settings_.maxKeys) forgetStale(now);
}

void LoginThrottle::Succeeded(std::string_view mail) {
    const std::lock_guard lock(mutex_);
    counts_.erase(AccountKey(mail));
}

std::size_t LoginThrottle::Remembered() {
    const std::lock_guard lock(mutex_);
    return counts_.size();
}

std::optional<platform::Ticks> LoginThrottle::blockedFor(const std::string& key, platform::Ticks now) {
    const auto found = counts_.find(key);
    if (found == counts_.end() || found->second.blockedUntil <= now) return std::nullopt;
    return found->second.blockedUntil - now;
}

void LoginThrottle::fail(const std::string& key, int freeFailures, platform::Ticks now) {
    Count& count = counts_[key];
    if (count.failures > 0 && now - count.lastFailure > platform::SecondsToTicks(settings_.forgetAfterSeconds)) {
        count = Count{};
    }
    ++count.failures;
    count.lastFailure = now;
    // The failure that reaches the free count starts the waits.
    const int over = count.failures - freeFailures + 1;
    if (over <= 0) return;
    // Doubling from the first wait; the exponent is capped so the power cannot overflow.
    const double wait = std::min(settings_.longestWaitSeconds,
                                 settings_.firstWaitSeconds * std::ldexp(1.0, std::min(over - 1, 40)));
    count.blockedUntil = now + platform::SecondsToTicks(wait);
}

void LoginThrottle::forgetStale(platform::Ticks now) {
    const platform::Ticks forget = platform::SecondsToTicks(settings_.forgetAfterSeconds);
    std::erase_if(counts_, [&](const auto& entry) {
        return entry.second.blockedUntil <= now && now - entry.second.lastFailure > forget;
    });
    if (counts_.size() <= settings_.maxKeys) return;
    // Still too many: drop the oldest half, blocked or not; an attacker who
    // invents this many keys gains at most a fresh start on some of them.
    std::vector<std::pair<platform::Ticks, std::string>> byAge;
    byAge.reserve(counts_.size());
    for (const auto& [key, count] : counts_) byAge.emplace_back(count.lastFailure, key);
    const auto half = byAge.begin() + static_cast<std::ptrdiff_t>(byAge.size() / 2);
    std::nth_element(byAge.begin(), half, byAge.end());
    for (auto it = byAge.begin(); it != half; ++it) counts_.erase(it->second);
}

}  // namespace game_server
