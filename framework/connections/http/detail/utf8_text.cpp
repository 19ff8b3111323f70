/*
 * Decodes bytes as UTF-8 in one pass: SequenceLength judges the sequence at each position, and
 * DecodeUtf8 copies it or puts one replacement character in its place.
 */
#include "framework/connections/http/detail/utf8_text.h"

#include <cstddef>
#include <cstdint>

namespace VelderFramework::detail {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 with `consumed` set to the
// bytes of the ill-formed prefix that one U+FFFD replaces.
std::size_t SequenceLength(const platform::HttpBytes& bytes, std::size_t i, std::size_t& consumed) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // These bounds apply to the second byte only. The narrowed cases below shut out overlong forms
    // (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        consumed = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= bytes.size()) {
            consumed = k;
            return 0;
        }
        const std::uint8_t next = bytes[i + k];
        const bool inRange = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (!inRange) {
            // The offending byte is not consumed, as it may start a sequence itself: E2 82 41
            // gives consumed = 2, then 41 is read as "A".
            consumed = k;
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string DecodeUtf8(const platform::HttpBytes& bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t length = SequenceLength(bytes, i, consumed);
        if (length == 0) {
            text += kReplacement;
            // consumed is at least 1 whenever the length is 0, so the loop always advances.
            i += consumed;
            continue;
        }
        text.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        i += length;
    }
    return text;
}

}  // namespace VelderFramework::detail
