#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/secure/detail/secret_key.h"

namespace platform::detail::secure {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// AES-256-GCM of one message: nonce | ciphertext | tag. The nonce is drawn
// fresh from the OS random source for every seal. Absent on any failure;
// opening also fails on a short input or a failed authentication, and then
// returns no partial plaintext.
std::optional<std::vector<std::uint8_t>> SealAesGcm(const SecretKey& key, std::span<const std::uint8_t> plaintext,
                                                    std::span<const std::uint8_t> associated);
std::optional<std::vector<std::uint8_t>> OpenAesGcm(const SecretKey& key, std::span<const std::uint8_t> sealed,
                                                    std::span<const std::uint8_t> associated);

}  // namespace platform::detail::secure
