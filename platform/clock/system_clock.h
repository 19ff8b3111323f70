#pragma once

#include "platform/clock/clock.h"

namespace platform {

// The device's clocks: UTC from the system clock, local time with the
// system's current offset from UTC.
class SystemClock final : public Clock {
public:
    Ticks UtcNow() const override;
    Ticks LocalNow() const override;
};

}  // namespace platform
