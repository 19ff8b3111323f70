/*
 * Makes text fit for one log line by walking it one UTF-8 sequence at a time. The check and the
 * escaping share the decoder and the test for unprintable code points, so they agree on what must
 * change. The check only scans; the escaping builds a new string.
 */
#include "platform/log/log_line_text.h"

#include <cstdint>
#include <optional>

namespace platform {

namespace {

struct CodePoint {
    std::uint32_t value;
    std::size_t length;  // bytes
};

// The well-formed UTF-8 sequence that starts at `at`, or absent.
std::optional<CodePoint> DecodeAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    if (lead < 0x80) return CodePoint{lead, 1};
    std::size_t length = 0;
    std::uint32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is ill-formed; this also keeps the loop inside the
    // view.
    if (at + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<std::uint8_t>(text[at + k]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3Fu);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF: the bytes C0 AF give 0x2F,
    // below the two-byte minimum of 0x80.
    const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return CodePoint{value, length};
}

bool Unprintable(std::uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

// "\xHH" for a byte, "\uHHHH" for a code point.
void AppendEscape(std::string& out, char kind, unsigned value, int digits) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('\\');
    out.push_back(kind);
    // Highest digit first: 0x1B with two digits shifts by 4, then by 0, giving "1B".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xFu]);
}

}  // namespace

bool IsPlainLogLine(std::string_view line) {
    for (std::size_t i = 0; i < line.size();) {
        const auto byte = static_cast<std::uint8_t>(line[i]);
        // Printable ASCII, the whole of almost every line.
        if (byte >= 0x20 && byte < 0x7F) {
            ++i;
            continue;
        }
        const auto code = DecodeAt(line, i);
        if (!code || Unprintable(code->value)) return false;
        i += code->length;
    }
    return true;
}

std::string LogLineText(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 16);
    for (std::size_t i = 0; i < line.size();) {
        const auto code = DecodeAt(line, i);
        if (!code) {
            // Only this one byte is skipped, so decoding resumes at the next and a valid character
            // after a bad lead byte survives.
            AppendEscape(out, 'x', static_cast<std::uint8_t>(line[i]), 2);
            ++i;
            continue;
        }
        if (Unprintable(code->value)) {
            if (code->length == 1) AppendEscape(out, 'x', code->value, 2);
            else AppendEscape(out, 'u', code->value, 4);
        } else {
            out.append(line.substr(i, code->length));
        }
        i += code->length;
    }
    return out;
}

}  // namespace platform
