/*
 * Accepts two exact blank-document URLs, then compares scheme, host and port; a URL without an
 * origin is refused.
 */
#include "platform/webview/webkit/detail/navigation_rule.h"

namespace platform::detail {

bool MayNavigate(std::string_view url, const WebOrigin& trusted) {
    if (url == "about:blank" || url == "about:srcdoc") return true;
    const auto origin = WebOrigin::Of(url);
    return origin && *origin == trusted;
}

}  // namespace platform::detail
