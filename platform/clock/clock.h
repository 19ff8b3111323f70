#pragma once

#include <chrono>
#include <cstdint>

#include "platform/platform_export.h"

namespace platform {

// Time as the framework counts it: 100-nanosecond ticks.
using Ticks = std::int64_t;
inline constexpr Ticks kTicksPerSecond = 10'000'000;

constexpr Ticks SecondsToTicks(double seconds) { return static_cast<Ticks>(seconds * kTicksPerSecond); }
constexpr double TicksToSeconds(Ticks ticks) { return static_cast<double>(ticks) / kTicksPerSecond; }

// The one source of time. UTC measures time-outs and timed waits; the local
// wall clock is what the device shows (it may jump with the time zone or the
// user's setting) and measures the boot back-off. Both count ticks since
// 0001-01-01 00:00, the epoch of the framework's tick values.
class VELDER_PLATFORM_EXPORT Clock {
public:
    virtual ~Clock() = default;
    virtual Ticks UtcNow() const = 0;
    virtual Ticks LocalNow() const = 0;
};

// Ticks from 0001-01-01 to 1970-01-01.
inline constexpr Ticks kUnixEpochTicks = 621'355'968'000'000'000;

}  // namespace platform
