/*
 * Runs CBC over 32-byte Rijndael blocks with the 128-bit AES instructions, holding each block as a
 * low and a high half. Both directions load the round keys and one set of masks once, then for
 * each block alternate Permute, which moves bytes between the halves, with one AES round on each
 * half. The chaining value stays in registers from block to block. On targets other than x86 the
 * availability check answers false and the two CBC functions do nothing.
 */
#include "framework/encrypt/detail/rijndael256_aesni.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <array>

#include "framework/encrypt/detail/rijndael256_shift_rows.h"

namespace VelderFramework::Encrypt::detail {

namespace {

constexpr int BLOCK = shift_rows::BLOCK;
using shift_rows::FORWARD;
using shift_rows::HalfPermutation;
using shift_rows::INVERSE;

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

// Both blends must read the old halves, so a and b are complete before low and high are
// overwritten. Where a mask byte has its top bit set, a takes that position from high and b takes
// it from low; the shuffles then put the bytes in order inside each half.
VELDER_AESNI_TARGET inline void Permute(const Masks& m, __m128i& low, __m128i& high) {
    const __m128i a = _mm_blendv_epi8(low, high, m.blend);
    const __m128i b = _mm_blendv_epi8(high, low, m.blend);
    low = _mm_shuffle_epi8(a, m.low);
    high = _mm_shuffle_epi8(b, m.high);
}

// Round keys in the instructions' layout: x86 is little-endian, so the
// column words' memory image is the byte order the instructions expect.
VELDER_AESNI_TARGET inline void LoadKeys(const Rijndael256::RoundKeys& keys, __m128i (&low)[15], __m128i (&high)[15]) {
    // Each round key is eight words, four per half: round 1 takes words 8 to 11 for low and 12 to
    // 15 for high, and round 14 ends at word 119, the last of the 120.
    for (int r = 0; r <= Rijndael256::ROUNDS; ++r) {
        low[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys.data() + 8 * r));
        high[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys.data() + 8 * r + 4));
    }
}

}  // namespace

bool AesNiAvailable() noexcept {
    __builtin_cpu_init();
    // These are the extensions VELDER_AESNI_TARGET enables: the AES rounds, the SSSE3 byte shuffle
    // and the SSE4.1 blend. A CPU lacking one of them would fault on the code below.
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
        // Both halves of the source are loaded before the target is written, which is what lets
        // `out` equal `in`.
        __m128i low = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(source), previousLow), kLow[0]);
        __m128i high = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(source + 1), previousHigh), kHigh[0]);
        for (int r = 1; r < Rijndael256::ROUNDS; ++r) {
            Permute(masks, low, high);
            low = _mm_aesenc_si128(low, kLow[r]);
            high = _mm_aesenc_si128(high, kHigh[r]);
        }
        // The last round leaves out MixColumns but still shifts rows, so it needs the permutation
        // as well.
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
    // The decryption keys are stored in the order they are used and in the form AESDEC expects, so
    // the round index counts upwards here too.
    LoadKeys(cipher.DecryptionKeys(), kLow, kHigh);
    const Masks masks = LoadMasks(INVERSE);
    __m128i previousLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    __m128i previousHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv + 16));
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto* source = reinterpret_cast<const __m128i*>(in + b * BLOCK);
        // The ciphertext halves are kept unchanged beside the working state, because they are the
        // chaining value for the next block.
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

void CbcEncryptAesNi(const Rijndael256&, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) noexcept {}

void CbcDecryptAesNi(const Rijndael256&, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) noexcept {}

}  // namespace VelderFramework::Encrypt::detail

#endif
