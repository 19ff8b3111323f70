#include "framework/encrypt/detail/base64_codec.h"

#include <array>
#include <cstring>

namespace VelderFramework::Encrypt::detail {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Twelve bits to their two characters: every three bytes take two look-ups.
constexpr std::array<std::array<char, 2>, 4096> PairTable() {
    std::array<std::array<char, 2>, 4096> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = {ALPHABET[i >> 6], ALPHABET[i & 63]};
    return table;
}

constexpr auto PAIRS = PairTable();

// A character's six bits already shifted to their place in a quantum's 24
// bits, one table per position; INVALID marks a character outside the
// alphabet (also "=") so that one test covers a whole quantum.
constexpr std::uint32_t INVALID = 1u << 24;

constexpr std::array<std::uint32_t, 256> DecodeTable(int shift) {
    std::array<std::uint32_t, 256> table{};
    table.fill(INVALID);
    for (std::uint32_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = i << shift;
    return table;
}

constexpr std::array<std::array<std::uint32_t, 256>, 4> DECODE = {DecodeTable(18), DecodeTable(12), DecodeTable(6),
                                                                   DecodeTable(0)};

std::uint32_t Quantum(const unsigned char* q) {
    return DECODE[0][q[0]] | DECODE[1][q[1]] | DECODE[2][q[2]] | DECODE[3][q[3]];
}

}  // namespace

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    const std::uint8_t* in = bytes.data();
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, o += 4) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(o, PAIRS[v >> 12].data(), 2);
        std::memcpy(o + 2, PAIRS[v & 0xFFF].data(), 2);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
        o[0] = ALPHABET[(v >> 18) & 63];
        o[1] = ALPHABET[(v >> 12) & 63];
        o[2] = rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
    return out;
}

std::optional<Bytes> DecodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return Bytes{};
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t padding = in[text.size() - 1] != '=' ? 0 : in[text.size() - 2] == '=' ? 2 : 1;

    Bytes out(text.size() / 4 * 3 - padding);
    std::uint8_t* o = out.data();
    // Every quantum but the last is whole; "=" anywhere in them is invalid.
    const std::size_t whole = text.size() - 4;
    for (std::size_t i = 0; i < whole; i += 4, o += 3) {
        const std::uint32_t v = Quantum(in + i);
        if (v & INVALID) return std::nullopt;
        o[0] = static_cast<std::uint8_t>(v >> 16);
        o[1] = static_cast<std::uint8_t>(v >> 8);
        o[2] = static_cast<std::uint8_t>(v);
    }
    // The last quantum holds 2 or 3 characters before its padding.
    unsigned char last[4];
    std::memcpy(last, in + whole, 4);
    for (std::size_t k = 4 - padding; k < 4; ++k) last[k] = 'A';
    const std::uint32_t v = Quantum(last);
    if (v & INVALID) return std::nullopt;
    o[0] = static_cast<std::uint8_t>(v >> 16);
    if (padding < 2) o[1] = static_cast<std::uint8_t>(v >> 8);
    if (padding < 1) o[2] = static_cast<std::uint8_t>(v);
    return out;
}

}  // namespace VelderFramework::Encrypt::detail
