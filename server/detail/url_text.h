#pragma once

#include <string>
#include <string_view>

namespace game_server::detail {

// Percent-encodes everything but unreserved characters (RFC 3986), as
// JavaScript's encodeURIComponent does for ASCII.
std::string PercentEncode(std::string_view text);

}  // namespace game_server::detail
