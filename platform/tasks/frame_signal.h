#pragma once

#include <memory>

#include "platform/platform_export.h"

namespace platform {

namespace detail {
class SignalState;
struct FrameTaskAccess;
}  // namespace detail

// A one-shot wake-up for a frame task that waits with WaitForSignal.
//
// Raise() may be called from any thread, any number of times: the first call
// raises it for good. Copies share one signal, so the side that finishes the
// work (a network thread, a worker) keeps a copy and raises it; a task parked
// on it is resumed at the start of the runner's next frame.
class VELDER_PLATFORM_EXPORT FrameSignal {
public:
    FrameSignal();

    void Raise() const noexcept;
    bool IsRaised() const noexcept;

private:
    friend struct detail::FrameTaskAccess;

    std::shared_ptr<detail::SignalState> state_;
};

}  // namespace platform
