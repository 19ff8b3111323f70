/*
 * Works out a frame's origin and lets its message pass only when that equals the page's.
 */
#include "platform/webview/detail/frame_origin.h"

namespace platform::detail {

std::optional<WebOrigin> FrameOrigin(const PageFrame& frame, std::string_view pageUrl) {
    if (frame.sandboxed) return std::nullopt;
    if (frame.url == "about:srcdoc" || frame.url == "about:blank") return WebOrigin::Of(pageUrl);
    return WebOrigin::Of(frame.url);
}

bool FrameMayPostAsPage(const PageFrame& frame, std::string_view pageUrl) {
    const auto origin = FrameOrigin(frame, pageUrl);
    const auto page = WebOrigin::Of(pageUrl);
    // Both origins must exist, since two empty optionals would otherwise compare equal.
    return origin && page && *origin == *page;
}

}  // namespace platform::detail
