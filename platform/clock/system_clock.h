#pragma once

#include "platform/clock/clock.h"
#include "platform/platform_export.h"

namespace platform {

// The device's clocks: UTC from the system clock, local time with the
// system's current offset from UTC.
class VELDER_PLATFORM_EXPORT SystemClock final : public Clock {
public:
    Ticks UtcNow() const override;
    Ticks LocalNow() const override;
};

}  // namespace platform
