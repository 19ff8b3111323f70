#include "framework/encrypt/detail/rijndael256_vaes512.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>

#include "framework/encrypt/detail/rijndael256_shift_rows.h"
#include "framework/encrypt/detail/rijndael256_vaes.h"

namespace VelderFramework::Encrypt::detail {

namespace {

constexpr std::size_t BLOCK = Rijndael256::BLOCK_BYTES;
constexpr std::size_t PAIR = 2 * BLOCK;
constexpr int ROUNDS = Rijndael256::ROUNDS;

// Registers in flight, two blocks each: sixteen blocks hide the latency of a
// round's permute and AES instruction better than eight did.
constexpr std::size_t REGISTERS = 8;

// The pre-round permutation of both blocks of a register, each within itself.
constexpr std::array<std::uint8_t, PAIR> PairIndex() {
    std::array<std::uint8_t, PAIR> index{};
    for (std::size_t p = 0; p < PAIR; ++p) {
        index[p] = static_cast<std::uint8_t>(p / BLOCK * BLOCK + shift_rows::INVERSE_SOURCE[p % BLOCK]);
    }
    return index;
}

constexpr std::array<std::uint8_t, PAIR> PAIR_INDEX = PairIndex();

#define VELDER_VAES512_TARGET __attribute__((target("aes,avx2,vaes,avx512f,avx512bw,avx512vl,avx512vbmi")))

VELDER_VAES512_TARGET inline __m512i Load(const std::uint8_t* p) {
    return _mm512_loadu_si512(reinterpret_cast<const void*>(p));
}

VELDER_VAES512_TARGET inline __m256i Load256(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The all-lanes masked forms: the unmasked ones of some compilers' headers
// start from an "undefined" register that their own warnings then flag.
constexpr __mmask64 ALL = ~__mmask64{0};

VELDER_VAES512_TARGET inline __m512i Permute(__m512i index, __m512i x) {
    return _mm512_maskz_permutexvar_epi8(ALL, index, x);
}

VELDER_VAES512_TARGET inline __m256i Permute(__m256i index, __m256i x) {
    return _mm256_maskz_permutexvar_epi8(~__mmask32{0}, index, x);
}

// `N` registers' worth of blocks from `in`; `previous` is the ciphertext
// block before the first.
template <std::size_t N>
VELDER_VAES512_TARGET inline void DecryptPairs(const __m512i (&keys)[ROUNDS + 1], __m512i index,
                                               const std::uint8_t* in, const std::uint8_t* previous,
                                               std::uint8_t* out) {
    // Unrolled so that the states stay in registers.
    __m512i s[N];
#pragma GCC unroll 8
    for (std::size_t i = 0; i < N; ++i) s[i] = _mm512_xor_si512(Load(in + i * PAIR), keys[0]);
    for (int r = 1; r < ROUNDS; ++r) {
#pragma GCC unroll 8
        for (std::size_t i = 0; i < N; ++i) s[i] = _mm512_aesdec_epi128(Permute(index, s[i]), keys[r]);
    }
#pragma GCC unroll 8
    for (std::size_t i = 0; i < N; ++i) {
        const __m512i plain = _mm512_aesdeclast_epi128(Permute(index, s[i]), keys[ROUNDS]);
        // Each block's chaining value is the ciphertext block before it.
        const __m512i chain = i == 0 ? _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(Load256(previous)), Load256(in), 1)
                                     : Load(in + i * PAIR - BLOCK);
        _mm512_storeu_si512(reinterpret_cast<void*>(out + i * PAIR), _mm512_xor_si512(plain, chain));
    }
}

// The odd last block, on 256-bit registers.
VELDER_VAES512_TARGET inline void DecryptOne(const __m256i (&keys)[ROUNDS + 1], __m256i index, const std::uint8_t* in,
                                             const std::uint8_t* previous, std::uint8_t* out) {
    __m256i s = _mm256_xor_si256(Load256(in), keys[0]);
    for (int r = 1; r < ROUNDS; ++r) s = _mm256_aesdec_epi128(Permute(index, s), keys[r]);
    s = _mm256_aesdeclast_epi128(Permute(index, s), keys[ROUNDS]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_xor_si256(s, Load256(previous)));
}

}  // namespace

bool Vaes512Available() noexcept {
    // The runtime's AVX-512 answers include the system saving the registers.
    __builtin_cpu_init();
    return VaesAvailable() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
}

VELDER_VAES512_TARGET void CbcDecryptVaes512(const Rijndael256& cipher, const std::uint8_t* iv, const std::uint8_t* in,
                                             std::uint8_t* out, std::size_t blocks) noexcept {
    // Each round key twice, once per block; x86 is little-endian, so the
    // column words' memory image is the byte order the instructions expect.
    __m256i keys256[ROUNDS + 1];
    __m512i keys[ROUNDS + 1];
    for (int r = 0; r <= ROUNDS; ++r) {
        keys256[r] = Load256(reinterpret_cast<const std::uint8_t*>(cipher.DecryptionKeys().data() + 8 * r));
        keys[r] = _mm512_maskz_broadcast_i64x4(0xFF, keys256[r]);
    }
    const __m512i index = Load(PAIR_INDEX.data());
    const __m256i index256 = Load256(PAIR_INDEX.data());
    std::size_t b = 0;
    for (; b + 2 * REGISTERS <= blocks; b += 2 * REGISTERS) {
        DecryptPairs<REGISTERS>(keys, index, in + b * BLOCK, b == 0 ? iv : in + (b - 1) * BLOCK, out + b * BLOCK);
    }
    for (; b + 2 <= blocks; b += 2) {
        DecryptPairs<1>(keys, index, in + b * BLOCK, b == 0 ? iv : in + (b - 1) * BLOCK, out + b * BLOCK);
    }
    if (b < blocks) DecryptOne(keys256, index256, in + b * BLOCK, b == 0 ? iv : in + (b - 1) * BLOCK, out + b * BLOCK);
}

}  // namespace VelderFramework::Encrypt::detail

#else

namespace VelderFramework::Encrypt::detail {

bool Vaes512Available() noexcept { return false; }

void CbcDecryptVaes512(const Rijndael256&, const std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                       std::size_t) noexcept {}

}  // namespace VelderFramework::Encrypt::detail

#endif
