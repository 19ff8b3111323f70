#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "framework/encrypt/bytes.h"

namespace VelderFramework::Encrypt::detail {

enum class HmacDigest { Sha256, Sha512, Ripemd160 };

// HMAC (RFC 2104) over raw bytes. Any key length is valid, the empty key
// included; keys longer than the hash block are hashed first.
Bytes Hmac(HmacDigest digest, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// HMAC of the UTF-8 bytes of `text`, ill-formed sequences read as U+FFFD
// (see Utf8Encoding). Well-formed text is hashed as it is after one vector
// check (for SHA-256 on a CPU with SHA instructions, the check runs inside the
// hash loop); a long ill-formed text is repaired and hashed piece by piece,
// so it is never copied whole.
Bytes HmacOfText(HmacDigest digest, std::span<const std::uint8_t> key, std::string_view text);

}  // namespace VelderFramework::Encrypt::detail
