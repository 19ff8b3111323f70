#pragma once

#include "platform/platform_export.h"

namespace platform {

// Distances in pixels between the web view and the display's edges.
struct VELDER_PLATFORM_EXPORT WebViewMargins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool operator==(const WebViewMargins&) const = default;
};

}  // namespace platform
