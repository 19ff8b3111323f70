#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/webview/native_web_view.h"

namespace mirlo {

// What both screens do first: find the native web view of their own scene
// object and initialise it (opaque, the web view's own user agent, the page
// message handler as the only callback). Null, with an error logged, when the
// object carries none.
platform::NativeWebView* OpenScreenWebView(platform::SceneObject& object, const std::string& screen,
                                           platform::NativeWebView::MessageCallback onMessage);

// `url` + the viewer id (nothing appended for none).
std::string WithViewerId(std::string url, const std::optional<std::string>& viewerId);

}  // namespace mirlo
