#include "platform/desktop/frame_pump.h"

#include <algorithm>

#include <glib.h>

namespace platform {

FramePump::FramePump(double framesPerSecond, Frame frame) : frame_(std::move(frame)) {
    if (framesPerSecond > 0)
        interval_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / framesPerSecond));
    next_ = std::chrono::steady_clock::now();
    schedule();
}

FramePump::~FramePump() {
    if (source_) g_source_remove(source_);
}

void FramePump::schedule() {
    if (interval_.count() == 0) {
        source_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &FramePump::tick, this, nullptr);
        return;
    }
    const auto wait = std::max(next_ - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms), &FramePump::tick, this, nullptr);
}

int FramePump::tick(void* self) {
    auto* pump = static_cast<FramePump*>(self);
    pump->source_ = 0;
    // The next frame's time is set before this one runs, so a slow frame delays
    // only itself; a frame more than one interval late starts the count afresh.
    const auto now = std::chrono::steady_clock::now();
    pump->next_ = std::max(pump->next_ + pump->interval_, now);
    pump->frame_();
    // The frame may have ended the loop; the pump then goes with its owner.
    if (pump->source_ == 0) pump->schedule();
    return G_SOURCE_REMOVE;
}

}  // namespace platform
