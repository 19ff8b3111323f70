/*
 * Keeps the wanted state (playing, volume) in the object and mirrors it to a mixer channel if the
 * output granted one. Commands update the state and go to the recorder first, then reach the
 * mixer. Only IsPlaying reads back from the mixer.
 */
#include "platform/audio/sdl/sdl_audio_source.h"

#include <cmath>

#include <SDL_mixer.h>

#include "platform/engine/scene_object.h"

namespace platform {

namespace {

// Scales to the mixer's integer range, where MIX_MAX_VOLUME is 128: 0.5 becomes 64.
int mixerVolume(float volume) { return static_cast<int>(std::lround(volume * MIX_MAX_VOLUME)); }

}  // namespace

SdlAudioSource::SdlAudioSource(SceneObject& owner, SdlAudioOutput& output, std::optional<AudioClip> clip,
                               float volume, Repeat repeat, AudioRecorder* recorder)
    : AudioSource(owner),
      output_(&output),
      recorder_(recorder),
      clip_(std::move(clip)),
      volume_(ClampVolume(volume)),
      repeat_(repeat),
      channel_(output.NewChannel()) {
    if (channel_) Mix_Volume(*channel_, mixerVolume(volume_));
}

SdlAudioSource::~SdlAudioSource() {
    if (channel_) Mix_HaltChannel(*channel_);
}

void SdlAudioSource::Play() {
    playing_ = true;
    record(AudioCall::Kind::Play);
    if (!channel_ || !clip_) return;
    // The last argument counts extra repeats: -1 loops without end, 0 plays the clip once.
    if (Mix_Chunk* chunk = output_->Clip(clip_->name))
        Mix_PlayChannel(*channel_, chunk, repeat_ == Repeat::Loop ? -1 : 0);
}

void SdlAudioSource::Stop() {
    playing_ = false;
    record(AudioCall::Kind::Stop);
    if (channel_) Mix_HaltChannel(*channel_);
}

// Nothing resets playing_ when an effect runs out, so the mixer decides whenever there is a
// channel and a loaded clip.
bool SdlAudioSource::IsPlaying() const {
    // An effect that played out is no longer playing; a silent source keeps its state.
    if (playing_ && channel_ && clip_ && output_->Clip(clip_->name)) return Mix_Playing(*channel_) != 0;
    return playing_;
}

void SdlAudioSource::SetVolume(float volume) {
    volume_ = ClampVolume(volume);
    record(AudioCall::Kind::SetVolume, volume);
    if (channel_) Mix_Volume(*channel_, mixerVolume(volume_));
}

void SdlAudioSource::record(AudioCall::Kind kind, float volume) {
    if (recorder_) recorder_->Record({kind, Owner().Name(), clip_ ? std::optional<std::string>(clip_->name) : std::nullopt, volume});
}

}  // namespace platform
