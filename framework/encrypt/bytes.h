#pragma once

#include <cstdint>
#include <vector>

namespace VelderFramework::Encrypt {

// Raw bytes as the digests, the cipher and Base64 hand them around.
using Bytes = std::vector<std::uint8_t>;

}  // namespace VelderFramework::Encrypt
