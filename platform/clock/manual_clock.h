#pragma once

#include <atomic>
#include <chrono>

#include "platform/clock/clock.h"
#include "platform/platform_export.h"

namespace platform {

// A clock that moves only when told: tests step time by any duration and see
// every timed behaviour at once. Readable from any thread.
class VELDER_PLATFORM_EXPORT ManualClock final : public Clock {
public:
    // Starts at 2026-01-01 00:00 UTC with local time equal to UTC.
    ManualClock();

    Ticks UtcNow() const override { return utc_.load(std::memory_order_acquire); }
    Ticks LocalNow() const override { return UtcNow() + localOffset_.load(std::memory_order_acquire); }

    template <class Rep, class Period>
    void Advance(std::chrono::duration<Rep, Period> by) {
        AdvanceTicks(std::chrono::duration_cast<std::chrono::nanoseconds>(by).count() / 100);
    }
    void AdvanceSeconds(double seconds) { AdvanceTicks(SecondsToTicks(seconds)); }
    void AdvanceTicks(Ticks ticks) { utc_.fetch_add(ticks, std::memory_order_acq_rel); }

    // Moves only the local wall clock, as a user changing the device's time does.
    void SetLocalOffsetTicks(Ticks offset) { localOffset_.store(offset, std::memory_order_release); }

private:
    std::atomic<Ticks> utc_;
    std::atomic<Ticks> localOffset_{0};
};

}  // namespace platform
