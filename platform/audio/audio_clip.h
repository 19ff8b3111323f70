#pragma once

#include <string>

namespace platform {

// A piece of sound an audio source can play; pages name it by its name.
struct AudioClip {
    std::string name;

    bool operator==(const AudioClip&) const = default;
};

}  // namespace platform
