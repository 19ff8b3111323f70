#pragma once

#include <string_view>

#include "platform/webview/web_origin.h"

namespace platform::detail {

// Whether a web view may go to `url` in any of its frames: only pages of the
// trusted origin, and the empty documents a page makes for itself
// ("about:blank", "about:srcdoc", which take their parent's origin). A frame
// of another origin inside a game page would otherwise reach the page's
// message handler, which every frame of the page sees; data: and blob:
// documents are refused for the same reason.
bool MayNavigate(std::string_view url, const WebOrigin& trusted);

}  // namespace platform::detail
