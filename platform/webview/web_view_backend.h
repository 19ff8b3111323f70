#pragma once

#include <functional>
#include <string>

#include "platform/platform_export.h"
#include "platform/webview/web_view_margins.h"
#include "platform/webview/web_view_options.h"

namespace platform {

// What a web view implementation (headless, a desktop window) does for
// NativeWebView: show pages, keep their history, and hand every message a page
// posts to the sink, together with the URL of the page that posted it. The
// sink may be called from any thread; queueing, the origin check and delivery
// on the main thread are NativeWebView's, so every implementation gets them
// alike. Everything else is called on the main thread.
class VELDER_PLATFORM_EXPORT WebViewBackend {
public:
    enum class Visibility { Hidden, Shown };
    using PostSink = std::function<void(std::string pageUrl, std::string message)>;

    virtual ~WebViewBackend() = default;

    // Called once, before any other call.
    virtual void Attach(PostSink sink) = 0;
    virtual void Configure(const WebViewOptions& options) = 0;
    // Asynchronous: returns at once; the page answers only through messages.
    virtual void Load(const std::string& url) = 0;
    virtual void SetVisibility(Visibility visibility) = 0;
    virtual void SetMargins(const WebViewMargins& margins) = 0;
    // Moving past either end of the history does nothing.
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
    virtual bool CanGoBack() const = 0;
    // Once per frame on the main thread, for implementations with an event loop of their own.
    virtual void Pump() {}
};

}  // namespace platform
