#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/encrypt/bytes.h"

namespace VelderFramework::Encrypt::detail {

// The standard alphabet (A-Z, a-z, 0-9, "+", "/") with "=" padding to a
// multiple of four characters and no line breaks.
std::string EncodeBase64(std::span<const std::uint8_t> bytes);

// The bytes of a padded Base64 text; nothing when the length is not a
// multiple of four, a character is outside the alphabet or "=" appears
// anywhere but in the last two places.
std::optional<Bytes> DecodeBase64(std::string_view text);

}  // namespace VelderFramework::Encrypt::detail
