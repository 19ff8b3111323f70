/*
 * Imitates an audio source without sound: each command first updates the kept state, then goes to
 * the shared recorder, so the recorder's listener already sees the new state.
 */
#include "platform/audio/recording_audio_source.h"

#include "platform/engine/scene_object.h"

namespace platform {

RecordingAudioSource::RecordingAudioSource(SceneObject& owner, std::optional<AudioClip> clip, AudioRecorder& recorder,
                                           float volume)
    : AudioSource(owner), clip_(std::move(clip)), recorder_(&recorder), volume_(ClampVolume(volume)) {}

void RecordingAudioSource::Play() {
    playing_ = true;
    recorder_->Record(call(AudioCall::Kind::Play));
}

void RecordingAudioSource::Stop() {
    playing_ = false;
    recorder_->Record(call(AudioCall::Kind::Stop));
}

void RecordingAudioSource::SetVolume(float volume) {
    // The source keeps the clamped volume while the record carries the one asked for: 1.5 is kept
    // as 1 but recorded as 1.5.
    volume_ = ClampVolume(volume);
    recorder_->Record(call(AudioCall::Kind::SetVolume, volume));
}

AudioCall RecordingAudioSource::call(AudioCall::Kind kind, float volume) const {
    return {kind, Owner().Name(), clip_ ? std::optional<std::string>(clip_->name) : std::nullopt, volume};
}

}  // namespace platform
