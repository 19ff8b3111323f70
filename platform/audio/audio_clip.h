#pragma once

#include <string>

#include "platform/platform_export.h"

namespace platform {

// A piece of sound an audio source can play; pages name it by its name.
struct VELDER_PLATFORM_EXPORT AudioClip {
    std::string name;

    bool operator==(const AudioClip&) const = default;
};

}  // namespace platform
