#include "framework/encrypt/utf8_encoding.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace VelderFramework::Encrypt {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct Lead {
    int length;            // total bytes of the sequence, 0 when the byte cannot start one
    std::uint8_t low, high;  // allowed range of the second byte
};

constexpr Lead Classify(std::uint8_t b) {
    if (b < 0x80) return {1, 0, 0};
    if (b < 0xC2) return {0, 0, 0};
    if (b < 0xE0) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};  // U+D800..U+DFFF are not characters
    if (b < 0xF0) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b < 0xF4) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Length of the well-formed sequence at `i`, or the negated length of the
// maximal ill-formed subpart to replace (at least one byte).
long SequenceAt(const unsigned char* s, std::size_t size, std::size_t i) {
    const Lead lead = Classify(s[i]);
    if (lead.length == 0) return -1;
    if (lead.length == 1) return 1;
    std::size_t n = 1;
    for (; n < static_cast<std::size_t>(lead.length); ++n) {
        if (i + n >= size) break;
        const std::uint8_t b = s[i + n];
        const std::uint8_t low = n == 1 ? lead.low : 0x80;
        const std::uint8_t high = n == 1 ? lead.high : 0xBF;
        if (b < low || b > high) break;
    }
    if (n == static_cast<std::size_t>(lead.length)) return static_cast<long>(n);
    return -static_cast<long>(n);
}

// Skips the leading run of ASCII. Text is mostly ASCII and every digest and
// cipher call checks its whole input first, so this runs on wide words: 128
// bytes per step with SSE2 (every x86-64 has it), else eight at a time.
std::size_t AsciiPrefix(const unsigned char* s, std::size_t size) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 128 <= size; i += 128) {
        const auto* p = reinterpret_cast<const __m128i*>(s + i);
        const __m128i a = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                       _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        const __m128i b = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p + 4), _mm_loadu_si128(p + 5)),
                                       _mm_or_si128(_mm_loadu_si128(p + 6), _mm_loadu_si128(p + 7)));
        if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
    }
#endif
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s + i, sizeof w);
        if ((w & HIGH_BITS) != 0) break;
    }
    while (i < size && s[i] < 0x80) ++i;
    return i;
}

}  // namespace

bool Utf8Encoding::IsWellFormed(std::string_view text) noexcept { return WellFormedPrefix(text) == text.size(); }

std::size_t Utf8Encoding::WellFormedPrefix(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        i += AsciiPrefix(s + i, text.size() - i);
        if (i == text.size()) break;
        const long n = SequenceAt(s, text.size(), i);
        if (n < 0) return i;
        i += static_cast<std::size_t>(n);
    }
    return i;
}

std::string Utf8Encoding::Sanitized(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t ascii = AsciiPrefix(s + i, text.size() - i);
        out.append(text.substr(i, ascii));
        i += ascii;
        if (i == text.size()) break;
        const long n = SequenceAt(s, text.size(), i);
        if (n > 0) {
            out.append(text.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append(REPLACEMENT);
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

Bytes Utf8Encoding::GetBytes(std::string_view text) const {
    std::string storage;
    const auto view = View(text, storage);
    return Bytes(view.begin(), view.end());
}

std::string Utf8Encoding::GetString(std::span<const std::uint8_t> bytes) const {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (IsWellFormed(text)) return std::string(text);
    return Sanitized(text);
}

std::span<const std::uint8_t> Utf8Encoding::View(std::string_view text, std::string& storage) const {
    if (!IsWellFormed(text)) {
        storage = Sanitized(text);
        text = storage;
    }
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace VelderFramework::Encrypt
