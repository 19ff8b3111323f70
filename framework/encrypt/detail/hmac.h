#pragma once

#include <cstdint>
#include <span>

#include "framework/encrypt/bytes.h"

namespace VelderFramework::Encrypt::detail {

enum class HmacDigest { Sha256, Sha512, Ripemd160 };

// HMAC (RFC 2104) over raw bytes. Any key length is valid, the empty key
// included; keys longer than the hash block are hashed first.
Bytes Hmac(HmacDigest digest, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

}  // namespace VelderFramework::Encrypt::detail
