#include "platform/audio/audio_recorder.h"

namespace platform {

void AudioRecorder::Record(AudioCall call) {
    calls_.push_back(std::move(call));
    // A copy: the listener may replace itself.
    if (const Listener listener = listener_) listener(calls_.back());
}

}  // namespace platform
