#pragma once

#include <optional>
#include <string>

#include "platform/platform_export.h"

namespace platform {

// One command given to a recording audio source.
struct VELDER_PLATFORM_EXPORT AudioCall {
    enum class Kind { Play, Stop, SetVolume };

    Kind kind = Kind::Play;
    std::string source;               // name of the source's scene object
    std::optional<std::string> clip;  // clip name; absent for a source without a clip
    float volume = 0.0f;              // for SetVolume: the volume asked for

    bool operator==(const AudioCall&) const = default;
};

VELDER_PLATFORM_EXPORT std::string ToString(AudioCall::Kind kind);

}  // namespace platform
