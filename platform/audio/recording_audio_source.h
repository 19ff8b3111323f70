#pragma once

#include <optional>

#include "platform/audio/audio_recorder.h"
#include "platform/audio/audio_source.h"
#include "platform/platform_export.h"

namespace platform {

// An audio source that plays nothing but keeps the state a real one would
// (playing or not, volume) and records every command in an AudioRecorder.
// Reading the volume or the clip is not recorded. The recorder must outlive
// the source.
class VELDER_PLATFORM_EXPORT RecordingAudioSource final : public AudioSource {
public:
    RecordingAudioSource(SceneObject& owner, std::optional<AudioClip> clip, AudioRecorder& recorder,
                         float volume = 1.0f);

    const std::optional<AudioClip>& Clip() const override { return clip_; }
    void Play() override;
    void Stop() override;
    bool IsPlaying() const override { return playing_; }
    float Volume() const override { return volume_; }
    void SetVolume(float volume) override;

private:
    AudioCall call(AudioCall::Kind kind, float volume = 0.0f) const;

    std::optional<AudioClip> clip_;
    AudioRecorder* recorder_;
    float volume_;
    bool playing_ = false;
};

}  // namespace platform
