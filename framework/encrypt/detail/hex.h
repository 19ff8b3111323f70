#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace VelderFramework::Encrypt::detail {

// Two lowercase hexadecimal digits per byte, in byte order, no separators.
std::string ToLowerHex(std::span<const std::uint8_t> bytes);

}  // namespace VelderFramework::Encrypt::detail
