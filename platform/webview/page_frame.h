#pragma once

#include <string>

#include "platform/platform_export.h"

namespace platform {

// A frame (an iframe) of the page a web view shows, as far as the page
// bridge cares: where it is and whether it is sandboxed.
struct VELDER_PLATFORM_EXPORT PageFrame {
    // Its address; "about:srcdoc" and "about:blank" documents take the page's origin.
    std::string url;
    // It, or a frame above it, is an iframe with the sandbox attribute.
    bool sandboxed = false;
};

}  // namespace platform
