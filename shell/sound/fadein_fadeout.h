#pragma once

#include "platform/audio/audio_source.h"
#include "platform/tasks/frame_task.h"

namespace mirlo {

// Steps of the music change counted by FadeinFadeout.
inline constexpr int FADE_STEPS = 100;

// The music change as a frame task, counted in frames, not in time: with no
// `asCur`, `asNext` starts at once at volume 1. Otherwise `asCur` is lowered
// by 1 % of its volume (v + v / -100, single precision) in its first step and
// in each of the next 99 frames; in the frame after the hundredth lowering it
// is stopped and `asNext` starts at volume 1. `asNext` may be absent: then the
// old music only fades out and stops. The sources must outlive the task
// (they live in the same scene as the screen that runs it).
platform::FrameTask FadeinFadeout(platform::AudioSource* asCur, platform::AudioSource* asNext);

}  // namespace mirlo
