#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace game_server::detail {

// Standard alphabet with padding, as the client writes its "Authorization" values.
std::string EncodeBase64(std::string_view bytes);
// Absent when `text` is not canonical padded Base64 (wrong length, stray
// characters, non-zero trailing bits).
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace game_server::detail
