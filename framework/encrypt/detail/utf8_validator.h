#pragma once

#include <cstddef>

namespace VelderFramework::Encrypt::detail {

// True when the bytes are well-formed UTF-8 (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF, no truncated sequence at the end),
// checked with the widest vector instructions the CPU has.
bool IsValidUtf8(const char* data, std::size_t size) noexcept;

}  // namespace VelderFramework::Encrypt::detail
