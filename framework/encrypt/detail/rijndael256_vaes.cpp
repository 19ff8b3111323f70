#include "framework/encrypt/detail/rijndael256_vaes.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

#include <array>

#include "framework/encrypt/detail/rijndael256_shift_rows.h"

namespace VelderFramework::Encrypt::detail {

namespace {

constexpr std::size_t BLOCK = Rijndael256::BLOCK_BYTES;
constexpr int ROUNDS = Rijndael256::ROUNDS;

// Eight blocks in flight cover the latency of a round's permutation and
// instruction with independent work.
constexpr std::size_t LANES = 8;

#define VELDER_VAES_TARGET __attribute__((target("aes,avx2,vaes")))

struct Masks {
    __m256i blend, shuffle;
};

VELDER_VAES_TARGET inline __m256i LoadMask(const std::array<std::uint8_t, 16>& low,
                                           const std::array<std::uint8_t, 16>& high) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high.data()),
                               reinterpret_cast<const __m128i*>(low.data()));
}

// The blend swaps chosen positions between the block's halves, the shuffle
// then moves bytes within each half.
VELDER_VAES_TARGET inline __m256i Permute(const Masks& m, __m256i x) {
    const __m256i swapped = _mm256_permute2x128_si256(x, x, 0x01);
    return _mm256_shuffle_epi8(_mm256_blendv_epi8(x, swapped, m.blend), m.shuffle);
}

VELDER_VAES_TARGET inline __m256i Load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// `N` blocks from `in`; `previous` is the ciphertext block before the first.
template <std::size_t N>
VELDER_VAES_TARGET inline void DecryptBlocks(const __m256i (&keys)[ROUNDS + 1], const Masks& m, const std::uint8_t* in,
                                             const std::uint8_t* previous, std::uint8_t* out) {
    // Unrolled so that the blocks' states stay in registers.
    __m256i s[N];
#pragma GCC unroll 8
    for (std::size_t i = 0; i < N; ++i) s[i] = _mm256_xor_si256(Load(in + i * BLOCK), keys[0]);
    for (int r = 1; r < ROUNDS; ++r) {
#pragma GCC unroll 8
        for (std::size_t i = 0; i < N; ++i) s[i] = _mm256_aesdec_epi128(Permute(m, s[i]), keys[r]);
    }
#pragma GCC unroll 8
    for (std::size_t i = 0; i < N; ++i) {
        const __m256i plain = _mm256_aesdeclast_epi128(Permute(m, s[i]), keys[ROUNDS]);
        const __m256i chain = Load(i == 0 ? previous : in + (i - 1) * BLOCK);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * BLOCK), _mm256_xor_si256(plain, chain));
    }
}

}  // namespace

bool VaesAvailable() noexcept {
    // The runtime's AVX2 answer includes the system saving the 256-bit
    // registers; not every compiler's runtime knows VAES, so its CPUID bit
    // (leaf 7, ECX bit 9) is read here.
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("aes") || !__builtin_cpu_supports("avx2")) return false;
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ecx & (1u << 9)) != 0;
}

VELDER_VAES_TARGET void CbcDecryptVaes(const Rijndael256& cipher, const std::uint8_t* iv, const std::uint8_t* in,
                                       std::uint8_t* out, std::size_t blocks) noexcept {
    // Round keys in the instructions' layout: x86 is little-endian, so the
    // column words' memory image is the byte order the instructions expect.
    __m256i keys[ROUNDS + 1];
    for (int r = 0; r <= ROUNDS; ++r) keys[r] = Load(reinterpret_cast<const std::uint8_t*>(cipher.DecryptionKeys().data() + 8 * r));
    const Masks masks{LoadMask(shift_rows::INVERSE.blend, shift_rows::INVERSE.blend),
                      LoadMask(shift_rows::INVERSE.shuffleLow, shift_rows::INVERSE.shuffleHigh)};
    std::size_t b = 0;
    for (; b + LANES <= blocks; b += LANES) {
        DecryptBlocks<LANES>(keys, masks, in + b * BLOCK, b == 0 ? iv : in + (b - 1) * BLOCK, out + b * BLOCK);
    }
    for (; b < blocks; ++b) {
        DecryptBlocks<1>(keys, masks, in + b * BLOCK, b == 0 ? iv : in + (b - 1) * BLOCK, out + b * BLOCK);
    }
}

}  // namespace VelderFramework::Encrypt::detail

#else

namespace VelderFramework::Encrypt::detail {

bool VaesAvailable() noexcept { return false; }

void CbcDecryptVaes(const Rijndael256&, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) noexcept {}

}  // namespace VelderFramework::Encrypt::detail

#endif
