#pragma once

#include <string>

#include "platform/platform_export.h"

namespace platform {

// How a web view is set up when it is initialised.
struct VELDER_PLATFORM_EXPORT WebViewOptions {
    enum class Background { Opaque, Transparent };

    Background background = Background::Opaque;
    // Empty keeps the web view's own default agent.
    std::string userAgent;

    bool operator==(const WebViewOptions&) const = default;
};

}  // namespace platform
