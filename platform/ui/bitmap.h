#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform_export.h"

namespace platform {

// Decoded pixels: rows top to bottom, four bytes (red, green, blue, alpha) a
// pixel, no padding between rows.
struct VELDER_PLATFORM_EXPORT Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

}  // namespace platform
