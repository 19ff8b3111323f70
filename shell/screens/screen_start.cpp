/*
 * Holds the start-up steps shared by the screens; callers must handle a null web view.
 */
#include "shell/screens/screen_start.h"

#include "platform/engine/scene_object.h"
#include "platform/log/log.h"

namespace mirlo {

platform::NativeWebView* OpenScreenWebView(platform::SceneObject& object, const std::string& screen,
                                           platform::NativeWebView::MessageCallback onMessage) {
    auto* webView = object.GetComponent<platform::NativeWebView>();
    if (!webView) {
        platform::Log::Error(screen + ": no web view on " + object.Name());
        return nullptr;
    }
    webView->Init(std::move(onMessage), {platform::WebViewOptions::Background::Opaque, ""});
    return webView;
}

std::string WithViewerId(std::string url, const std::optional<std::string>& viewerId) {
    // No separator is added, so `url` must end where the id belongs: "page?id=" with "abc" gives
    // "page?id=abc".
    if (viewerId) url += *viewerId;
    return url;
}

}  // namespace mirlo
