#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/encrypt/detail/rijndael256.h"

namespace VelderFramework::Encrypt::detail {

// CBC decryption of Rijndael-256 on the vector AES instructions with 512-bit
// registers: two blocks per register, one byte-permute instruction (AVX-512
// VBMI) for the block's ShiftRows fix-up, several registers' rounds side by
// side. Only call it when Vaes512Available(); the code is compiled for those
// instructions alone.
bool Vaes512Available() noexcept;

// CBC over whole blocks; `out` must not overlap `in`.
void CbcDecryptVaes512(const Rijndael256& cipher, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t blocks) noexcept;

}  // namespace VelderFramework::Encrypt::detail
