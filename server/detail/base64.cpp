/*
 * Converts bytes to Base64 text and back, one group of three bytes against four characters at a
 * time. Encoding indexes the alphabet directly; decoding uses a reverse table built from that same
 * alphabet at compile time, so the two cannot drift apart. Decoding is strict: one bad group drops
 * the whole result.
 */
#include "server/detail/base64.h"

#include <array>
#include <cstdint>

namespace game_server::detail {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> DecodeTable() {
    std::array<int, 256> table{};
    // -1 marks bytes outside the alphabet, '=' among them, so DecodeBase64 must deal with padding
    // before the lookup.
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr auto kDecode = DecodeTable();

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        std::uint32_t block = static_cast<unsigned char>(bytes[i]) << 16;
        if (left > 1) block |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (left > 2) block |= static_cast<unsigned char>(bytes[i + 2]);
        text.push_back(kAlphabet[(block >> 18) & 63]);
        text.push_back(kAlphabet[(block >> 12) & 63]);
        text.push_back(left > 1 ? kAlphabet[(block >> 6) & 63] : '=');
        text.push_back(left > 2 ? kAlphabet[block & 63] : '=');
    }
    return text;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    // Empty text passes and decodes to an empty string, not to an absent one.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t block = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=' && last && j >= 2) {
                ++padding;
                block <<= 6;
                continue;
            }
            const int value = kDecode[static_cast<unsigned char>(c)];
            // A character after '=' is refused here too, so "QQ=Q" fails.
            if (value < 0 || padding > 0) return std::nullopt;
            block = (block << 6) | static_cast<std::uint32_t>(value);
        }
        // Bits beyond the last whole byte must be zero, or two texts would mean the same bytes.
        if ((padding == 1 && (block & 0xff) != 0) || (padding == 2 && (block & 0xffff) != 0)) return std::nullopt;
        // For "QQ==" block is 0x410000 and only 0x41 is written; "QR==" gives 0x411000 and was
        // refused above.
        bytes.push_back(static_cast<char>((block >> 16) & 0xff));
        if (padding < 2) bytes.push_back(static_cast<char>((block >> 8) & 0xff));
        if (padding < 1) bytes.push_back(static_cast<char>(block & 0xff));
    }
    return bytes;
}

}  // namespace game_server::detail
