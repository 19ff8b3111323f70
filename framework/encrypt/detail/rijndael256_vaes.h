#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/encrypt/detail/rijndael256.h"

namespace VelderFramework::Encrypt::detail {

// CBC decryption of Rijndael-256 on the CPU's vector AES instructions: one
// 32-byte block per 256-bit register, the rounds of several blocks side by
// side (CBC decryption does not chain from block to block). Only call it when
// VaesAvailable(); the code is compiled for those instructions alone, so the
// library still runs on CPUs without them.
bool VaesAvailable() noexcept;

// CBC over whole blocks; `out` must not overlap `in`.
void CbcDecryptVaes(const Rijndael256& cipher, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t blocks) noexcept;

}  // namespace VelderFramework::Encrypt::detail
