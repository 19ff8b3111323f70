#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_export.h"

namespace platform {

// What a scene asset holds: the names of the scene objects the engine creates
// when it loads the scene. Its text form, stored in the archive:
//
//   velder-scene 1
//   object <name>
//   ...
//
// Lines end with "\n"; an object name is 1 to 255 bytes of printable text.
struct VELDER_PLATFORM_EXPORT SceneDescription {
    std::vector<std::string> objectNames;

    static std::optional<SceneDescription> Parse(std::string_view text);
    std::string ToText() const;

    friend bool operator==(const SceneDescription&, const SceneDescription&) = default;
};

}  // namespace platform
