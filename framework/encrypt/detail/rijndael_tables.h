/*
 * Builds the cipher's lookup tables from field arithmetic while the program is compiled. Times
 * supplies multiplication in GF(2^8), and Build uses it first to derive the S-box and its inverse,
 * then to combine them with the column mixing into the round tables.
 */
#pragma once

#include <array>
#include <cstdint>

namespace VelderFramework::Encrypt::detail {

// Rijndael's S-boxes and round tables, computed at compile time. A column is
// a 32-bit word holding row 0 in its lowest byte. TE[r][x] is the MixColumns
// image of S(x) placed in row r; TD[r][x] the InvMixColumns image of S^-1(x).
struct RijndaelTables {
    std::array<std::uint8_t, 256> sbox;
    std::array<std::uint8_t, 256> inverseSbox;
    std::array<std::array<std::uint32_t, 256>, 4> te;
    std::array<std::array<std::uint32_t, 256>, 4> td;
};

namespace rijndael_tables_detail {

// Shift-and-add multiplication, reducing a whenever doubling overflows a byte: Times(0x80, 2)
// gives 0x1B.
constexpr std::uint8_t Times(std::uint8_t a, std::uint8_t b) {
    std::uint8_t product = 0;
    while (b != 0) {
        if ((b & 1) != 0) product = static_cast<std::uint8_t>(product ^ a);
        a = static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1B : 0x00));
        b = static_cast<std::uint8_t>(b >> 1);
    }
    return product;
}

// bits must be 1 to 31, since a shift by 32 is undefined; Build therefore handles row 0 without
// it.
constexpr std::uint32_t Rotl(std::uint32_t w, int bits) {
    return (w << bits) | (w >> (32 - bits));
}

constexpr RijndaelTables Build() {
    RijndaelTables t{};
    for (int x = 0; x < 256; ++x) {
        // Zero has no inverse and keeps 0, so its S-box entry is 0x63.
        std::uint8_t inverse = 0;
        for (int y = 1; y < 256 && x != 0; ++y) {
            if (Times(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)) == 1) {
                inverse = static_cast<std::uint8_t>(y);
                break;
            }
        }
        std::uint8_t s = inverse;
        std::uint8_t rotated = inverse;
        // Combines the inverse with its rotations by 1 to 4 bits. For x = 1 that is 1 ^ 2 ^ 4 ^ 8
        // ^ 16 = 0x1F, and adding 0x63 gives 0x7C.
        for (int i = 0; i < 4; ++i) {
            rotated = static_cast<std::uint8_t>((rotated << 1) | (rotated >> 7));
            s = static_cast<std::uint8_t>(s ^ rotated);
        }
        s = static_cast<std::uint8_t>(s ^ 0x63);
        t.sbox[static_cast<std::size_t>(x)] = s;
        t.inverseSbox[s] = static_cast<std::uint8_t>(x);
    }
    // Needs a separate pass, because inverseSbox is complete only after the loop above.
    for (std::size_t x = 0; x < 256; ++x) {
        const std::uint8_t s = t.sbox[x];
        const std::uint32_t e = std::uint32_t{Times(s, 2)} | (std::uint32_t{s} << 8) | (std::uint32_t{s} << 16) |
                                (std::uint32_t{Times(s, 3)} << 24);
        const std::uint8_t i = t.inverseSbox[x];
        const std::uint32_t d = std::uint32_t{Times(i, 14)} | (std::uint32_t{Times(i, 9)} << 8) |
                                (std::uint32_t{Times(i, 13)} << 16) | (std::uint32_t{Times(i, 11)} << 24);
        for (int r = 0; r < 4; ++r) {
            // Each rotation by 8 bits moves the column's contents down one row.
            t.te[static_cast<std::size_t>(r)][x] = r == 0 ? e : Rotl(e, 8 * r);
            t.td[static_cast<std::size_t>(r)][x] = r == 0 ? d : Rotl(d, 8 * r);
        }
    }
    return t;
}

}  // namespace rijndael_tables_detail

inline constexpr RijndaelTables RIJNDAEL_TABLES = rijndael_tables_detail::Build();

}  // namespace VelderFramework::Encrypt::detail
