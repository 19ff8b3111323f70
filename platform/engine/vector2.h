#pragma once

#include "platform/platform_export.h"

namespace platform {

// A point or an extent in the UI's plane, in pixels; y grows downwards.
struct VELDER_PLATFORM_EXPORT Vector2 {
    float x = 0;
    float y = 0;

    friend Vector2 operator+(Vector2 a, Vector2 b) { return {a.x + b.x, a.y + b.y}; }
    friend Vector2 operator-(Vector2 a, Vector2 b) { return {a.x - b.x, a.y - b.y}; }
    bool operator==(const Vector2&) const = default;
};

}  // namespace platform
