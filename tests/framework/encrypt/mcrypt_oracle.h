#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace testing_support {

// libmcrypt's "rijndael-256" in CBC mode: an implementation of the same cipher
// written by others, to check ours against. It pads nothing, so callers hand
// it whole blocks.
std::vector<std::uint8_t> McryptRijndael256CbcEncrypt(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> iv,
                                                      std::span<const std::uint8_t> blocks);

}  // namespace testing_support
