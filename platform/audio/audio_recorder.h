#pragma once

#include <functional>
#include <vector>

#include "platform/audio/audio_call.h"
#include "platform/platform_export.h"

namespace platform {

// The shared record of every command given to the recording audio sources
// that write to it, in the order given, so tests and the headless driver see
// the interleaving across sources. Main thread only.
class VELDER_PLATFORM_EXPORT AudioRecorder {
public:
    using Listener = std::function<void(const AudioCall& call)>;

    void Record(AudioCall call);
    const std::vector<AudioCall>& Calls() const { return calls_; }
    void Clear() { calls_.clear(); }
    // Called after every recorded command.
    void SetListener(Listener listener) { listener_ = std::move(listener); }

private:
    std::vector<AudioCall> calls_;
    Listener listener_;
};

}  // namespace platform
