/*
 * Escapes text in one pass over its bytes, so ampersands that a replacement adds are not escaped
 * again.
 */
#include "server/detail/html_text.h"

namespace game_server::detail {

std::string HtmlEscape(std::string_view text) {
    std::string out;
    // A lower bound: each replacement makes the text longer.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace game_server::detail
