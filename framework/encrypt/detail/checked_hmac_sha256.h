#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace VelderFramework::Encrypt::detail {

// HMAC-SHA-256 of text on the CPU's SHA round instructions, with the UTF-8
// check of each 64-byte block run between that block's rounds. The rounds
// are one long dependency chain that leaves most of the core idle, so the
// check costs next to nothing there, where a separate pass over the text
// would add its whole time; and the one-shot form needs no per-call set-up
// or allocation.
//
// Only call CheckedHmacSha256 when CheckedHmacSha256Available().
bool CheckedHmacSha256Available() noexcept;

using Sha256Digest = std::array<std::uint8_t, 32>;

// True with the digest of the text's bytes in `out` when the text is
// well-formed UTF-8 (the same rule as IsValidUtf8); false, with `out`
// unspecified, when it is not. Keyed state is wiped before returning.
bool CheckedHmacSha256(std::span<const std::uint8_t> key, std::string_view text, Sha256Digest& out) noexcept;

}  // namespace VelderFramework::Encrypt::detail
