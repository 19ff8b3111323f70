#include "framework/encrypt/utf8_encoding.h"

#include <algorithm>

#include "framework/encrypt/detail/utf8_validator.h"

namespace VelderFramework::Encrypt {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct Lead {
    int length;            // total bytes of the sequence, 0 when the byte cannot start one
    std::uint8_t low, high;  // allowed range of the second byte
};

constexpr std::uint8_t SURROGATE_LEAD = 0xED;
constexpr std::uint8_t SURROGATE_SECOND = 0xA0;  // ED A0..BF: U+D800..U+DFFF

constexpr Lead Classify(std::uint8_t b) {
    if (b < 0x80) return {1, 0, 0};
    if (b < 0xC2) return {0, 0, 0};
    if (b < 0xE0) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b < 0xF0) return {3, 0x80, 0xBF};  // ED A0..BF parses, but is a surrogate (see SequenceAt)
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b < 0xF4) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Length of the well-formed sequence at `i`, or the negated length of the
// ill-formed part to replace by one U+FFFD (at least one byte): the maximal
// subpart of a sequence, except that an encoded surrogate (ED A0..BF 80..BF)
// counts as one character that UTF-8 cannot carry and is replaced whole, as
// is its truncated prefix.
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
    const bool surrogate = s[i] == SURROGATE_LEAD && n >= 2 && s[i + 1] >= SURROGATE_SECOND;
    if (n == static_cast<std::size_t>(lead.length) && !surrogate) return static_cast<long>(n);
    return -static_cast<long>(n);
}

// Text is checked in blocks this long: small enough to stay in the
// first-level cache for the character-by-character pass that finds where an
// ill-formed block goes wrong.
constexpr std::size_t BLOCK = 4096;
// The longest UTF-8 sequence.
constexpr std::size_t MAX_SEQUENCE = 4;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The offset of the first ill-formed sequence at or after `i`, or `size`.
// Whole blocks are checked with the vector validator; only a block that
// fails is walked character by character.
std::size_t ValidRun(const unsigned char* s, std::size_t size, std::size_t i) {
    const auto* text = reinterpret_cast<const char*>(s);
    while (i < size) {
        std::size_t end = std::min(size, i + BLOCK);
        // End the block before a character that it would cut.
        for (std::size_t back = 0; end < size && end > i + 1 && back < MAX_SEQUENCE - 1 && IsContinuation(s[end]); ++back) {
            --end;
        }
        if (detail::IsValidUtf8(text + i, end - i)) {
            i = end;
            continue;
        }
        while (i < end) {
            const long n = SequenceAt(s, size, i);
            if (n < 0) return i;
            i += static_cast<std::size_t>(n);
        }
    }
    return size;
}

}  // namespace

bool Utf8Encoding::IsWellFormed(std::string_view text) noexcept { return detail::IsValidUtf8(text.data(), text.size()); }

std::size_t Utf8Encoding::WellFormedPrefix(std::string_view text) noexcept {
    if (IsWellFormed(text)) return text.size();
    return ValidRun(reinterpret_cast<const unsigned char*>(text.data()), text.size(), 0);
}

std::string Utf8Encoding::Sanitized(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t valid = ValidRun(s, text.size(), i);
        out.append(text.substr(i, valid - i));
        i = valid;
        // Past an error, go character by character until a run of
        // well-formed text suggests the vector check pays again, so that
        // densely broken text costs no more than a walk.
        std::size_t clean = 0;
        while (i < text.size() && clean < BLOCK / 64) {
            const long n = SequenceAt(s, text.size(), i);
            if (n > 0) {
                out.append(text.substr(i, static_cast<std::size_t>(n)));
                i += static_cast<std::size_t>(n);
                clean += static_cast<std::size_t>(n);
            } else {
                out.append(REPLACEMENT);
                i += static_cast<std::size_t>(-n);
                clean = 0;
            }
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
