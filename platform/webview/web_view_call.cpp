/*
 * Gives each kind of recorded web view call a fixed lower-case name. The switch has no default, so
 * a compiler can warn about a new kind without a name.
 */
#include "platform/webview/web_view_call.h"

namespace platform {

std::string ToString(WebViewCall::Kind kind) {
    switch (kind) {
    case WebViewCall::Kind::Configure: return "configure";
    case WebViewCall::Kind::Load: return "load";
    case WebViewCall::Kind::PageNavigation: return "page-navigation";
    case WebViewCall::Kind::Show: return "show";
    case WebViewCall::Kind::Hide: return "hide";
    case WebViewCall::Kind::Margins: return "margins";
    case WebViewCall::Kind::Back: return "back";
    case WebViewCall::Kind::Forward: return "forward";
    }
    return "unknown";
}

}  // namespace platform
