/*
 * Forwards to the SignalState that copies share, whose mutex lets one thread raise while another
 * reads.
 */
#include "platform/tasks/frame_signal.h"

#include "platform/tasks/detail/signal_state.h"

namespace platform {

FrameSignal::FrameSignal() : state_(std::make_shared<detail::SignalState>()) {}

void FrameSignal::Raise() const noexcept { state_->Raise(); }

bool FrameSignal::IsRaised() const noexcept { return state_->IsRaised(); }

}  // namespace platform
