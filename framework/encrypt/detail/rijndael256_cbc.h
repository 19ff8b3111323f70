#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "framework/encrypt/bytes.h"
#include "framework/encrypt/detail/rijndael256.h"

namespace VelderFramework::Encrypt::detail {

// Which block implementation runs: the portable tables, the AES
// instructions of the CPU where it has them, or (for decryption) the vector
// AES instructions on 256-bit or 512-bit registers, several blocks at once.
// Encryption chains every block on the one before, so the vector paths
// encrypt as the accelerated one does.
enum class BlockPath { Portable, Accelerated, Vector, Vector512 };

bool AcceleratedPathAvailable() noexcept;
bool VectorPathAvailable() noexcept;
bool Vector512PathAvailable() noexcept;
bool PathAvailable(BlockPath path) noexcept;

// The fastest path the CPU has.
BlockPath FastestPath() noexcept;

// Cipher-block chaining with PKCS #7 padding to the 32-byte block: the result
// is a non-empty multiple of 32 bytes (an empty plaintext gives one block).
// Asking for a path the CPU does not have runs the fastest one below it.
Bytes CbcEncrypt(const Rijndael256& cipher, std::span<const std::uint8_t, Rijndael256::BLOCK_BYTES> iv,
                 std::span<const std::uint8_t> plaintext, BlockPath path = FastestPath());

// The plaintext with its padding stripped; nothing when the ciphertext is not
// a non-empty multiple of the block or its padding is not valid PKCS #7.
std::optional<Bytes> CbcDecrypt(const Rijndael256& cipher, std::span<const std::uint8_t, Rijndael256::BLOCK_BYTES> iv,
                                std::span<const std::uint8_t> ciphertext, BlockPath path = FastestPath());

}  // namespace VelderFramework::Encrypt::detail
