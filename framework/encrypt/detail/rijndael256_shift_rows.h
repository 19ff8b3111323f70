#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "framework/encrypt/detail/rijndael256.h"

namespace VelderFramework::Encrypt::detail {

// The AES round instructions work on 16-byte halves and apply AES's own
// ShiftRows (offsets 0, 1, 2, 3) to each. A byte permutation before each round
// turns that into the 32-byte block's ShiftRows (offsets 0, 1, 3, 4). These
// tables describe it for the instruction paths; byte 4c + r is row r of column c.
namespace shift_rows {

inline constexpr int BLOCK = static_cast<int>(Rijndael256::BLOCK_BYTES);
inline constexpr int ROWS_OFFSET[4] = {0, 1, 3, 4};

// Where each byte of the pre-round state comes from.
constexpr std::array<std::uint8_t, BLOCK> PreRoundSource(bool inverse) {
    std::array<std::uint8_t, BLOCK> source{};
    for (int p = 0; p < BLOCK; ++p) {
        // Undo the per-half AES step: in the half, column c row r is later
        // read from column c + r (forward) or c - r (inverse).
        const int half = p / 16;
        const int c = (p % 16) / 4;
        const int r = p % 4;
        const int halfColumn = inverse ? (c + r) % 4 : (c - r + 4) % 4;
        const int column = 4 * half + halfColumn;
        // Then apply the wide step: column j takes row r from j +/- offset.
        const int wideColumn = inverse ? (column - ROWS_OFFSET[r] + 8) % 8 : (column + ROWS_OFFSET[r]) % 8;
        source[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(4 * wideColumn + r);
    }
    return source;
}

// The permutation done as blend-then-shuffle: position q of both halves is
// swapped with the other half where `blend` says so, then each half is
// shuffled within itself.
struct HalfPermutation {
    std::array<std::uint8_t, 16> blend{};
    std::array<std::uint8_t, 16> shuffleLow{};
    std::array<std::uint8_t, 16> shuffleHigh{};
    bool valid = true;
};

constexpr HalfPermutation BuildPermutation(bool inverse) {
    const auto source = PreRoundSource(inverse);
    HalfPermutation perm;
    std::array<int, 16> fromOther[2];
    fromOther[0].fill(-1);
    fromOther[1].fill(-1);
    for (int p = 0; p < BLOCK; ++p) {
        const int half = p / 16;
        const int s = source[static_cast<std::size_t>(p)];
        const auto position = static_cast<std::size_t>(s % 16);
        auto& shuffle = half == 0 ? perm.shuffleLow : perm.shuffleHigh;
        shuffle[static_cast<std::size_t>(p % 16)] = static_cast<std::uint8_t>(position);
        if (fromOther[half][position] != -1) perm.valid = false;  // two bytes wanted at one position
        fromOther[half][position] = s / 16 != half ? 1 : 0;
    }
    for (std::size_t q = 0; q < 16; ++q) {
        if (fromOther[0][q] != fromOther[1][q]) perm.valid = false;
        perm.blend[q] = fromOther[0][q] == 1 ? 0x80 : 0x00;
    }
    return perm;
}

inline constexpr std::array<std::uint8_t, BLOCK> INVERSE_SOURCE = PreRoundSource(true);
inline constexpr HalfPermutation FORWARD = BuildPermutation(false);
inline constexpr HalfPermutation INVERSE = BuildPermutation(true);
static_assert(FORWARD.valid && INVERSE.valid, "the wide ShiftRows must be reachable by one blend and shuffle");

}  // namespace shift_rows

}  // namespace VelderFramework::Encrypt::detail
