/*
 * Converts a version hash between its 16 bytes and 32 hex digits, high digit first, so that
 * parsing and printing are exact inverses.
 */
#include "platform/bundles/version_hash.h"

namespace platform {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case too: the list form is one spelling, so a key has one text
}

}  // namespace

std::optional<VersionHash> VersionHash::Parse(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 16; ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "a7", high is 10 and low is 7, giving 10 * 16 + 7 = 167, which ToString splits back
        // into the same two digits.
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return VersionHash(bytes);
}

std::string VersionHash::ToString() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (const std::uint8_t byte : bytes_) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

}  // namespace platform
