#pragma once

#include <string>

namespace platform {

// How a web view is set up when it is initialised.
struct WebViewOptions {
    enum class Background { Opaque, Transparent };

    Background background = Background::Opaque;
    // Empty keeps the web view's own default agent.
    std::string userAgent;

    bool operator==(const WebViewOptions&) const = default;
};

}  // namespace platform
