#pragma once

#include <string>

#include "platform/platform_export.h"

namespace platform {

// What screens ask of the scene fade helper: go to another scene with a fade.
class VELDER_PLATFORM_EXPORT SceneFade {
public:
    virtual ~SceneFade() = default;
    // Fades out over `intervalSeconds` of the clock, then loads `scene`.
    virtual void LoadScene(const std::string& scene, double intervalSeconds) = 0;
};

}  // namespace platform
