/*
 * Decodes percent escapes in one pass, but only where the bytes form valid UTF-8. UnescapeUri
 * copies plain characters and hands each run of adjacent escapes to decodeRun, which collects the
 * bytes first because one character may span several escapes. Decoded output is not scanned again,
 * so "%2541" becomes "%41".
 */
#include "shell/bridge/uri_unescape.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace mirlo {

namespace {

std::optional<std::uint8_t> hexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// The byte of a well-formed "%XX" at `at`, if there is one.
std::optional<std::uint8_t> escapedByte(std::string_view text, std::size_t at) {
    // An escape cut off by the end of the text, such as "%4", counts as plain text.
    if (at + 2 >= text.size()) return std::nullopt;
    if (text[at] != '%') return std::nullopt;
    const auto high = hexValue(text[at + 1]);
    const auto low = hexValue(text[at + 2]);
    if (!high || !low) return std::nullopt;
    return static_cast<std::uint8_t>(*high << 4 | *low);
}

// Length of the valid UTF-8 character starting at bytes[i], or 0.
std::size_t validCharacterLength(const std::vector<std::uint8_t>& bytes, std::size_t i) {
    const std::uint8_t lead = bytes[i];
    std::size_t length = 0;
    // The smallest code point that needs this length; anything below it is an overlong form.
    std::uint32_t min = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, code = lead & 0x07u;
    } else {
        return 0;
    }
    if (i + length > bytes.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((bytes[i + k] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E3 81 82 goes from 3 to 0xC1 to 0x3042.
        code = code << 6 | (bytes[i + k] & 0x3Fu);
    }
    // Rejects overlong forms (C0 80 gives 0, below 0x80), values past the Unicode range and
    // surrogates.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Decodes one run of consecutive %XX sequences starting at `at`; returns
// where the run ended.
std::size_t decodeRun(std::string_view text, std::size_t at, std::string& out) {
    std::vector<std::uint8_t> bytes;
    std::size_t end = at;
    while (auto byte = escapedByte(text, end)) {
        bytes.push_back(*byte);
        end += 3;
    }
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = validCharacterLength(bytes, i);
        if (length == 0) {
            // Byte i came from the three characters at at + 3 * i, so an invalid byte keeps its
            // original spelling. Only one byte is skipped, as the next may start a valid
            // character.
            out.append(text.substr(at + 3 * i, 3));
            ++i;
            continue;
        }
        for (std::size_t k = 0; k < length; ++k) out.push_back(static_cast<char>(bytes[i + k]));
        i += length;
    }
    return end;
}

}  // namespace

std::string UnescapeUri(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (escapedByte(text, i)) {
            // The check above guarantees at least one escape, so decodeRun always moves i forward.
            i = decodeRun(text, i, out);
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    return out;
}

}  // namespace mirlo
