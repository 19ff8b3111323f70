#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::detail {

using StringMap = std::map<std::string, std::string, std::less<>>;

// The byte form of a string-to-string map, for files of the platform's own:
// the magic "VSMAP1\n", a little-endian 32-bit entry count, then per entry
// the key's and the value's 32-bit length and bytes. Strings are bytes, so
// any value survives unchanged. Decoding refuses anything malformed:
// another magic, lengths past the end, trailing bytes, keys out of order or
// repeated.
std::vector<std::uint8_t> EncodeStringMap(const StringMap& map);
std::optional<StringMap> DecodeStringMap(std::span<const std::uint8_t> bytes);

}  // namespace platform::detail
