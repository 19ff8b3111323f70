#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::store::detail {

// Standard Base64 with padding, as receipt signatures are written.
std::string EncodeBase64(std::span<const std::uint8_t> bytes);
// Absent for anything but canonical padded Base64 (no blanks, no line breaks).
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

}  // namespace platform::store::detail
