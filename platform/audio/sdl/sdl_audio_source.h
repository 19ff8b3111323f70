#pragma once

#include <optional>

#include "platform/desktop_export.h"
#include "platform/audio/audio_recorder.h"
#include "platform/audio/audio_source.h"
#include "platform/audio/sdl/sdl_audio_output.h"

namespace platform {

// An audio source that plays its clip through SdlAudioOutput on a mixer
// channel of its own, looping (music) or once (effects). Volume, play and
// stop act on the channel at once; playing a source that plays starts its
// clip again. State (playing, volume) is kept even when the output is silent,
// so the shell behaves alike with or without a device. With a recorder,
// every command is recorded there too (the desktop's effect lines). The
// output and the recorder must outlive the source.
class VELDER_DESKTOP_EXPORT SdlAudioSource final : public AudioSource {
public:
    enum class Repeat { Once, Loop };

    SdlAudioSource(SceneObject& owner, SdlAudioOutput& output, std::optional<AudioClip> clip, float volume,
                   Repeat repeat, AudioRecorder* recorder = nullptr);
    ~SdlAudioSource() override;

    const std::optional<AudioClip>& Clip() const override { return clip_; }
    void Play() override;
    void Stop() override;
    bool IsPlaying() const override;
    float Volume() const override { return volume_; }
    void SetVolume(float volume) override;

private:
    void record(AudioCall::Kind kind, float volume = 0.0f);

    SdlAudioOutput* output_;
    AudioRecorder* recorder_;
    std::optional<AudioClip> clip_;
    float volume_;
    Repeat repeat_;
    std::optional<int> channel_;
    bool playing_ = false;
};

}  // namespace platform
