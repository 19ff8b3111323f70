#pragma once

#include <string>

#include "platform/platform_export.h"
#include "platform/webview/web_view_margins.h"
#include "platform/webview/web_view_options.h"

namespace platform {

// One thing that happened to a headless web view, as tests and the headless
// driver read it back.
struct VELDER_PLATFORM_EXPORT WebViewCall {
    enum class Kind {
        Configure,       // options
        Load,            // url: what the native side asked to load
        PageNavigation,  // url: the page went there by itself (link, redirect)
        Show,
        Hide,
        Margins,  // margins
        Back,     // url: the page shown afterwards (unchanged at the start of the history)
        Forward,  // url: the page shown afterwards (unchanged at the end of the history)
    };

    Kind kind = Kind::Load;
    std::string url;
    WebViewMargins margins;
    WebViewOptions options;

    bool operator==(const WebViewCall&) const = default;
};

VELDER_PLATFORM_EXPORT std::string ToString(WebViewCall::Kind kind);

}  // namespace platform
