#pragma once

#include <string>
#include <string_view>

namespace game_server::detail {

// Escapes text for HTML element content and double-quoted attribute values:
// query values echoed into pages can never become markup or script.
std::string HtmlEscape(std::string_view text);

}  // namespace game_server::detail
