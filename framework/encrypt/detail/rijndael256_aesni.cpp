/*
 * Runs CBC with the 32-byte block cipher on x86 AES instructions, which work on 16 bytes at a
 * time. Byte masks built at compile time move bytes between the two halves of a block before each
 * round, so that the instructions' own row shifts complete the wide ones. The CBC functions load
 * the round keys and masks once, then keep the state and the chaining value in registers. Callers
 * must first get true from AesNiAvailable; on other processors it returns false and the CBC
 * functions do nothing.
 */
#include "framework/encrypt/detail/rijndael256_aesni.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <array>
#include <cstring>

namespace VelderFramework::Encrypt::detail {

namespace {

constexpr int BLOCK = static_cast<int>(Rijndael256::BLOCK_BYTES);
constexpr int ROWS_OFFSET[4] = {0, 1, 3, 4};

// Where each byte of the pre-round state comes from, so that the AES
// (inverse) ShiftRows applied to each half afterwards gives the 32-byte
// block's (inverse) ShiftRows. Byte 4c + r is row r of column c.
constexpr std::array<int, BLOCK> PreRoundSource(bool inverse) {
    std::array<int, BLOCK> source{};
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
        // Forward example: the half's own ShiftRows carries byte 1 (column 0, row 1) to column 3.
        // Column 3 must get row 1 from column 4 of the wide block, so the source is 4 * 4 + 1 =
        // 17, a byte of the other half.
        source[static_cast<std::size_t>(p)] = 4 * wideColumn + r;
    }
    return source;
}

// The permutation done as blend-then-shuffle: position q of both halves is
// swapped with the other half where `blend` says so, then each half is
// shuffled within itself.
struct HalfPermutation {
    // A set top bit takes that position from the other half. The shuffles hold, for each output
    // byte, its index in the blended half.
    std::array<std::uint8_t, 16> blend{};
    std::array<std::uint8_t, 16> shuffleLow{};
    std::array<std::uint8_t, 16> shuffleHigh{};
    bool valid = true;
};

// Turns the source list into masks and checks that one blend followed by one shuffle can produce
// it. It runs at compile time, so a change of offsets that breaks this stops the build.
constexpr HalfPermutation BuildPermutation(bool inverse) {
    const auto source = PreRoundSource(inverse);
    HalfPermutation perm;
    std::array<int, 16> fromOther[2];
    // -1 marks a position that no output byte has asked for yet.
    fromOther[0].fill(-1);
    fromOther[1].fill(-1);
    for (int p = 0; p < BLOCK; ++p) {
        const int half = p / 16;
        const int s = source[static_cast<std::size_t>(p)];
        const auto position = static_cast<std::size_t>(s % 16);
        auto& shuffle = half == 0 ? perm.shuffleLow : perm.shuffleHigh;
        shuffle[static_cast<std::size_t>(p % 16)] = static_cast<std::uint8_t>(position);
        if (fromOther[half][position] != -1) perm.valid = false;  // two bytes wanted at one position
        // For byte 1 with source 17, position 1 of the low half is marked as coming from the other
        // half.
        fromOther[half][position] = s / 16 != half ? 1 : 0;
    }
    for (std::size_t q = 0; q < 16; ++q) {
        // Permute uses one mask for both halves with the operands swapped, so a position must
        // cross over in both halves or in neither.
        if (fromOther[0][q] != fromOther[1][q]) perm.valid = false;
        perm.blend[q] = fromOther[0][q] == 1 ? 0x80 : 0x00;
    }
    return perm;
}

constexpr HalfPermutation FORWARD = BuildPermutation(false);
constexpr HalfPermutation INVERSE = BuildPermutation(true);
static_assert(FORWARD.valid && INVERSE.valid, "the wide ShiftRows must be reachable by one blend and shuffle");

// Enables the instructions for the marked functions alone, so the rest of the file needs no
// special compiler flags. Helpers that use the intrinsics need the mark too.
#define VELDER_AESNI_TARGET __attribute__((target("aes,ssse3,sse4.1")))

struct Masks {
    __m128i blend, low, high;
};

VELDER_AESNI_TARGET inline __m128i LoadMask(const std::array<std::uint8_t, 16>& bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
}

VELDER_AESNI_TARGET inline Masks LoadMasks(const HalfPermutation& perm) {
    return {LoadMask(perm.blend), LoadMask(perm.shuffleLow), LoadMask(perm.shuffleHigh)};
}

VELDER_AESNI_TARGET inline void Permute(const Masks& m, __m128i& low, __m128i& high) {
    // Both blends must finish before low or high is overwritten, since each reads both halves.
    const __m128i a = _mm_blendv_epi8(low, high, m.blend);
    const __m128i b = _mm_blendv_epi8(high, low, m.blend);
    low = _mm_shuffle_epi8(a, m.low);
    high = _mm_shuffle_epi8(b, m.high);
}

// Round keys in the instructions' layout: x86 is little-endian, so the
// column words' memory image is the byte order the instructions expect.
VELDER_AESNI_TARGET inline void LoadKeys(const Rijndael256::RoundKeys& keys, __m128i (&low)[15], __m128i (&high)[15]) {
    // For each of the 15 round keys, columns 0 to 3 go to the low half and columns 4 to 7 to the
    // high half.
    for (int r = 0; r <= Rijndael256::ROUNDS; ++r) {
        low[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys.data() + 8 * r));
        high[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys.data() + 8 * r + 4));
    }
}

}  // namespace

bool AesNiAvailable() noexcept {
    // Fills the compiler's CPU feature data, which may not be set yet if this is called from an
    // early static initializer.
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
}

VELDER_AESNI_TARGET void CbcEncryptAesNi(const Rijndael256& cipher, const std::uint8_t* iv, const std::uint8_t* in,
                                         std::uint8_t* out, std::size_t blocks) noexcept {
    __m128i kLow[15];
    __m128i kHigh[15];
    LoadKeys(cipher.EncryptionKeys(), kLow, kHigh);
    const Masks masks = LoadMasks(FORWARD);
    __m128i previousLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    __m128i previousHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv + 16));
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto* source = reinterpret_cast<const __m128i*>(in + b * BLOCK);
        // The block is fully loaded before its result is stored, which is what lets encryption run
        // in place. Each block needs the previous ciphertext, so blocks go strictly one after
        // another.
        __m128i low = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(source), previousLow), kLow[0]);
        __m128i high = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(source + 1), previousHigh), kHigh[0]);
        for (int r = 1; r < Rijndael256::ROUNDS; ++r) {
            Permute(masks, low, high);
            low = _mm_aesenc_si128(low, kLow[r]);
            high = _mm_aesenc_si128(high, kHigh[r]);
        }
        // The last round also shifts rows, so it needs the permutation as well; only its column
        // mixing is left out.
        Permute(masks, low, high);
        previousLow = _mm_aesenclast_si128(low, kLow[Rijndael256::ROUNDS]);
        previousHigh = _mm_aesenclast_si128(high, kHigh[Rijndael256::ROUNDS]);
        auto* target = reinterpret_cast<__m128i*>(out + b * BLOCK);
        _mm_storeu_si128(target, previousLow);
        _mm_storeu_si128(target + 1, previousHigh);
    }
}

VELDER_AESNI_TARGET void CbcDecryptAesNi(const Rijndael256& cipher, const std::uint8_t* iv, const std::uint8_t* in,
                                         std::uint8_t* out, std::size_t blocks) noexcept {
    __m128i kLow[15];
    __m128i kHigh[15];
    // AESDEC expects inner round keys that have been through InvMixColumns, which is the form
    // DecryptionKeys holds.
    LoadKeys(cipher.DecryptionKeys(), kLow, kHigh);
    const Masks masks = LoadMasks(INVERSE);
    __m128i previousLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    __m128i previousHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv + 16));
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto* source = reinterpret_cast<const __m128i*>(in + b * BLOCK);
        const __m128i cipherLow = _mm_loadu_si128(source);
        const __m128i cipherHigh = _mm_loadu_si128(source + 1);
        __m128i low = _mm_xor_si128(cipherLow, kLow[0]);
        __m128i high = _mm_xor_si128(cipherHigh, kHigh[0]);
        for (int r = 1; r < Rijndael256::ROUNDS; ++r) {
            Permute(masks, low, high);
            low = _mm_aesdec_si128(low, kLow[r]);
            high = _mm_aesdec_si128(high, kHigh[r]);
        }
        Permute(masks, low, high);
        low = _mm_aesdeclast_si128(low, kLow[Rijndael256::ROUNDS]);
        high = _mm_aesdeclast_si128(high, kHigh[Rijndael256::ROUNDS]);
        auto* target = reinterpret_cast<__m128i*>(out + b * BLOCK);
        // The chaining value is added after the last round. The ciphertext loaded above, not this
        // result, then becomes the chaining value for the next block.
        _mm_storeu_si128(target, _mm_xor_si128(low, previousLow));
        _mm_storeu_si128(target + 1, _mm_xor_si128(high, previousHigh));
        previousLow = cipherLow;
        previousHigh = cipherHigh;
    }
}

}  // namespace VelderFramework::Encrypt::detail

#else

namespace VelderFramework::Encrypt::detail {

bool AesNiAvailable() noexcept { return false; }

// Present so that callers link on other processors; it leaves the output untouched.
void CbcEncryptAesNi(const Rijndael256&, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) noexcept {}

void CbcDecryptAesNi(const Rijndael256&, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) noexcept {}

}  // namespace VelderFramework::Encrypt::detail

#endif
