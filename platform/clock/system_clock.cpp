/*
 * Counts time in 100-nanosecond ticks: UTC is the tick count of the Unix epoch plus the time since
 * then, and local time adds the zone's offset in seconds, converted to ticks.
 */
#include "platform/clock/system_clock.h"

#include <ctime>

namespace platform {

Ticks SystemClock::UtcNow() const {
    auto sinceUnix = std::chrono::system_clock::now().time_since_epoch();
    return kUnixEpochTicks + std::chrono::duration_cast<std::chrono::nanoseconds>(sinceUnix).count() / 100;
}

Ticks SystemClock::LocalNow() const {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return UtcNow() + static_cast<Ticks>(local.tm_gmtoff) * kTicksPerSecond;
}

}  // namespace platform
