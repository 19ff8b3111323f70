#pragma once

#include <cstdint>
#include <span>

namespace platform::detail::secure {

// Fills `out` from the operating system's random source; false when it
// could not deliver (the bytes are then unusable).
bool FillFromOsRandom(std::span<std::uint8_t> out);

}  // namespace platform::detail::secure
