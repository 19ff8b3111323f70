#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/engine/component.h"
#include "platform/platform_export.h"
#include "platform/webview/web_origin.h"
#include "platform/webview/web_view_backend.h"
#include "platform/webview/web_view_options.h"

namespace platform {

namespace detail {
class PageMessageQueue;
}

// The native web view component of a scene object: shows web pages over the
// display and carries the messages that pages post to the native side.
//
// Model: an implementation (WebViewBackend) renders pages and keeps their
// history; this component is what screens talk to. Pages post text messages
// at any time and from any thread; each message is queued with the URL of
// the page that posted it and delivered in the frame loop on the main thread,
// one at a time, in posting order, to the callback given to Init(). A message
// is delivered only when its page has the trusted origin (the game server's
// scheme, host and port); others are dropped with a warning that names their
// origin, never their content. Messages posted while a frame delivers wait
// for the next frame.
class VELDER_PLATFORM_EXPORT NativeWebView : public Component {
public:
    using MessageCallback = std::function<void(const std::string& message)>;
    using Visibility = WebViewBackend::Visibility;

    NativeWebView(SceneObject& owner, std::unique_ptr<WebViewBackend> backend, WebOrigin trustedOrigin);
    ~NativeWebView() override;

    void Init(MessageCallback onMessage, WebViewOptions options = {});
    void LoadURL(const std::string& url);
    void SetVisibility(Visibility visibility);
    void SetMargins(int left, int top, int right, int bottom);
    void GoBack();
    void GoForward();
    bool CanGoBack() const;

    const WebOrigin& TrustedOrigin() const { return trustedOrigin_; }
    WebViewBackend& Backend() { return *backend_; }
    // The implementation as its own type (tests reach the headless one's hooks), or null.
    template <class T>
    T* BackendAs() {
        return dynamic_cast<T*>(backend_.get());
    }

    void Update() override;
    // Delivers the messages posted so far, as the next frame would; for a
    // driver that acts between frames (a footer press) after the page's
    // messages. Main thread only.
    void DeliverPosted();
    // Messages posted and not yet delivered.
    std::size_t PostedCount() const;

private:
    void deliver(const std::string& pageUrl, const std::string& message);

    std::unique_ptr<WebViewBackend> backend_;
    WebOrigin trustedOrigin_;
    std::shared_ptr<detail::PageMessageQueue> queue_;
    MessageCallback onMessage_;
};

}  // namespace platform
