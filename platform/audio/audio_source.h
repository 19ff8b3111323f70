#pragma once

#include <optional>

#include "platform/audio/audio_clip.h"
#include "platform/engine/component.h"
#include "platform/platform_export.h"

namespace platform {

// An audio source of a scene object: holds at most one clip and plays it.
// Volume is single precision from 0 to 1; values outside are clamped (a NaN
// counts as 0). Playing a source that already plays is the implementation's
// affair. Main thread only.
class VELDER_PLATFORM_EXPORT AudioSource : public Component {
public:
    // Absent for a source the scene gave no clip.
    virtual const std::optional<AudioClip>& Clip() const = 0;
    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual bool IsPlaying() const = 0;
    virtual float Volume() const = 0;
    virtual void SetVolume(float volume) = 0;

protected:
    using Component::Component;
};

// The volume an audio source keeps when asked for `volume`.
VELDER_PLATFORM_EXPORT float ClampVolume(float volume);

}  // namespace platform
