#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "framework/encrypt/bytes.h"
#include "framework/framework_export.h"

namespace VelderFramework::Encrypt {

// Text is UTF-8 in a std::string. Whichever way text and bytes are converted,
// every ill-formed subsequence (stray continuation bytes, overlong forms,
// truncated sequences) becomes one U+FFFD, so that what is hashed, encrypted
// or returned is always well-formed UTF-8 that the server side reproduces
// byte for byte. A lone surrogate written as UTF-8 (ED A0..BF 80..BF, or its
// truncated first two bytes) is one character that UTF-8 cannot carry and
// becomes one U+FFFD as well; standard decoders give one per byte here, this
// rule is deliberate.
//
// Well-formed text, the common case, is checked with vector instructions at
// close to memory speed and never copied by View.
class VELDER_FRAMEWORK_EXPORT Utf8Encoding {
public:
    static bool IsWellFormed(std::string_view text) noexcept;
    // The offset of the first ill-formed or truncated sequence, or the size
    // when there is none: the longest well-formed prefix, which always ends
    // on a character boundary.
    static std::size_t WellFormedPrefix(std::string_view text) noexcept;
    static std::string Sanitized(std::string_view text);

    // The UTF-8 bytes of `text`.
    Bytes GetBytes(std::string_view text) const;

    // The bytes read as UTF-8 text.
    std::string GetString(std::span<const std::uint8_t> bytes) const;

    // A view of the UTF-8 bytes of `text` without copying when the text is
    // already well-formed; otherwise the sanitised form is built in `storage`.
    std::span<const std::uint8_t> View(std::string_view text, std::string& storage) const;
};

}  // namespace VelderFramework::Encrypt
