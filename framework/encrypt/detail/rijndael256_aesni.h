#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/encrypt/detail/rijndael256.h"

namespace VelderFramework::Encrypt::detail {

// Rijndael-256 on the CPU's AES round instructions. Each round works on the
// block as two 16-byte halves; a byte blend and shuffle beforehand turns the
// AES ShiftRows of each half (offsets 0, 1, 2, 3) into the 32-byte block's
// ShiftRows (offsets 0, 1, 3, 4). Only call these when AesNiAvailable().
bool AesNiAvailable() noexcept;

// CBC over whole blocks; `out` may equal `in` for encryption, not for decryption.
void CbcEncryptAesNi(const Rijndael256& cipher, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                     std::size_t blocks) noexcept;
void CbcDecryptAesNi(const Rijndael256& cipher, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                     std::size_t blocks) noexcept;

}  // namespace VelderFramework::Encrypt::detail
