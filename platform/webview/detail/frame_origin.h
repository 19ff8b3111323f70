#pragma once

#include <optional>
#include <string_view>

#include "platform/webview/page_frame.h"
#include "platform/webview/web_origin.h"

namespace platform::detail {

// The origin a frame of the page at `pageUrl` has, as the browser engine
// gives it: none (opaque, "null") when sandboxed, whatever its URL; the
// page's own for "about:srcdoc" and "about:blank"; else its URL's.
std::optional<WebOrigin> FrameOrigin(const PageFrame& frame, std::string_view pageUrl);

// Whether a message that frame posts may go on as the page's own: only
// when the frame has the page's origin and no sandbox, so it is judged as
// the page is (a page of the trusted origin, then).
bool FrameMayPostAsPage(const PageFrame& frame, std::string_view pageUrl);

}  // namespace platform::detail
