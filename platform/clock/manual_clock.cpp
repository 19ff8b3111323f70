#include "platform/clock/manual_clock.h"

namespace platform {

// 2026-01-01T00:00:00Z is 1767225600 s after the Unix epoch.
ManualClock::ManualClock() : utc_(kUnixEpochTicks + 1'767'225'600LL * kTicksPerSecond) {}

}  // namespace platform
