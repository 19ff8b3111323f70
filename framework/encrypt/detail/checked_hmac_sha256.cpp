#include "framework/encrypt/detail/checked_hmac_sha256.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>
#include <openssl/crypto.h>

#include <cstring>

namespace VelderFramework::Encrypt::detail {

namespace {

#define VELDER_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1,avx2")))

constexpr std::size_t BLOCK = 64;

alignas(16) constexpr std::uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

alignas(16) constexpr std::uint32_t INITIAL_HASH[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// The hash state in the round instructions' layout: words A B E F and C D G H.
struct State {
    __m128i abef, cdgh;
};

VELDER_SHA_TARGET inline State InitialState() {
    const __m128i abcd = _mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(INITIAL_HASH)), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(INITIAL_HASH + 4)), 0x1B);
    return {_mm_alignr_epi8(abcd, efgh, 8), _mm_blend_epi16(efgh, abcd, 0xF0)};
}

// The digest bytes: the words A..H, each big-endian.
VELDER_SHA_TARGET inline void StoreDigest(const State& s, std::uint8_t* out) {
    const __m128i feba = _mm_shuffle_epi32(s.abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(s.cdgh, 0xB1);
    const __m128i dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    const __m128i hgfe = _mm_alignr_epi8(dchg, feba, 8);
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(dcba, swap));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(hgfe, swap));
}

// One 64-byte block of the compression function, four rounds per step.
VELDER_SHA_TARGET inline void Compress(State& s, const std::uint8_t* block) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    const State saved = s;
    __m128i message[4];
#pragma GCC unroll 16
    for (int step = 0; step < 16; ++step) {
        __m128i& current = message[step % 4];
        if (step < 4) {
            current = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * step)), byteSwap);
        }
        __m128i words = _mm_add_epi32(current, _mm_load_si128(reinterpret_cast<const __m128i*>(ROUND_CONSTANTS + 4 * step)));
        s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, words);
        if (step >= 3 && step < 15) {
            __m128i& next = message[(step + 1) % 4];
            next = _mm_add_epi32(next, _mm_alignr_epi8(current, message[(step + 3) % 4], 4));
            next = _mm_sha256msg2_epu32(next, current);
        }
        words = _mm_shuffle_epi32(words, 0x0E);
        s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, words);
        if (step >= 1 && step < 13) {
            __m128i& previous = message[(step + 3) % 4];
            previous = _mm_sha256msg1_epu32(previous, current);
        }
    }
    s.abef = _mm_add_epi32(s.abef, saved.abef);
    s.cdgh = _mm_add_epi32(s.cdgh, saved.cdgh);
}

// The vector UTF-8 check by lookup of nibble classes (the same rule as the
// validator in utf8_validator.h): each byte pair is classified by three table
// look-ups whose AND is non-zero exactly for an ill-formed pair, and the
// third and fourth bytes of long sequences are matched against their leads.
// Errors accumulate; a truncated sequence at the end shows once zero bytes
// follow it.
class Utf8Check {
public:
    VELDER_SHA_TARGET Utf8Check() : previous_(_mm256_setzero_si256()), error_(_mm256_setzero_si256()) {}

    VELDER_SHA_TARGET inline void Feed(const std::uint8_t* bytes32) {
        const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes32));
        const __m256i carried = _mm256_permute2x128_si256(previous_, input, 0x21);
        const __m256i prev1 = _mm256_alignr_epi8(input, carried, 15);
        const __m256i prev2 = _mm256_alignr_epi8(input, carried, 14);
        const __m256i prev3 = _mm256_alignr_epi8(input, carried, 13);
        const __m256i low = _mm256_set1_epi8(0x0F);
        const __m256i byte1High =
            _mm256_shuffle_epi8(Table(FIRST_HIGH), _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low));
        const __m256i byte1Low = _mm256_shuffle_epi8(Table(FIRST_LOW), _mm256_and_si256(prev1, low));
        const __m256i byte2High =
            _mm256_shuffle_epi8(Table(SECOND_HIGH), _mm256_and_si256(_mm256_srli_epi16(input, 4), low));
        const __m256i special = _mm256_and_si256(_mm256_and_si256(byte1High, byte1Low), byte2High);
        const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
        const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
        const __m256i mustContinue =
            _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
        error_ = _mm256_or_si256(error_, _mm256_xor_si256(mustContinue, special));
        previous_ = input;
    }

    VELDER_SHA_TARGET inline bool Failed() const { return _mm256_testz_si256(error_, error_) == 0; }

private:
    // Error classes of a byte pair.
    static constexpr std::uint8_t TOO_SHORT = 1 << 0;   // a lead not followed by a continuation
    static constexpr std::uint8_t TOO_LONG = 1 << 1;    // a continuation after ASCII
    static constexpr std::uint8_t OVERLONG_3 = 1 << 2;  // E0 80..9F
    static constexpr std::uint8_t TOO_LARGE = 1 << 3;   // F4 90..BF, F5..FF
    static constexpr std::uint8_t SURROGATE = 1 << 4;   // ED A0..BF
    static constexpr std::uint8_t OVERLONG_2 = 1 << 5;  // C0, C1
    static constexpr std::uint8_t TOO_LARGE_1000 = 1 << 6;
    static constexpr std::uint8_t OVERLONG_4 = 1 << 6;  // F0 80..8F
    static constexpr std::uint8_t TWO_CONTS = 1 << 7;   // two continuations: fine only inside a long sequence
    static constexpr std::uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

    using Nibbles = std::uint8_t[16];
    // By the first byte's high nibble.
    alignas(16) static constexpr Nibbles FIRST_HIGH = {
        TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,
        TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS,
        TOO_SHORT | OVERLONG_2,
        TOO_SHORT,
        TOO_SHORT | OVERLONG_3 | SURROGATE,
        TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4,
    };
    // By the first byte's low nibble.
    alignas(16) static constexpr Nibbles FIRST_LOW = {
        CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4,
        CARRY | OVERLONG_2,
        CARRY,
        CARRY,
        CARRY | TOO_LARGE,
        CARRY | TOO_LARGE | TOO_LARGE_1000,
        CARRY | TOO_LARGE | TOO_LARGE_1000,
        CARRY | TOO_LARGE | TOO_LARGE_1000,
        CARRY | TOO_LARGE | TOO_LARGE_1000,
        CARRY | TOO_LARGE | TOO_LARGE_1000,
        CARRY | TOO_LARGE | TOO_LARGE_1000,
        CARRY | TOO_LARGE | TOO_LARGE_1000,
        CARRY | TOO_LARGE | TOO_LARGE_1000,
        CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE,
        CARRY | TOO_LARGE | TOO_LARGE_1000,
        CARRY | TOO_LARGE | TOO_LARGE_1000,
    };
    // By the second byte's high nibble.
    alignas(16) static constexpr Nibbles SECOND_HIGH = {
        TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
        TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
        TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
        TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
        TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
        TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
    };

    VELDER_SHA_TARGET static inline __m256i Table(const Nibbles& nibbles) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles)));
    }

    __m256i previous_;
    __m256i error_;
};

// Whole blocks of the text, each checked and hashed; stops early at a fault.
VELDER_SHA_TARGET inline bool CompressChecked(State& s, Utf8Check& check, const std::uint8_t* data,
                                              std::size_t blocks) {
    constexpr std::size_t LOOK_EVERY = 64;  // blocks between looks at the error state
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint8_t* block = data + b * BLOCK;
        check.Feed(block);
        check.Feed(block + 32);
        Compress(s, block);
        if (b % LOOK_EVERY == LOOK_EVERY - 1 && check.Failed()) return false;
    }
    return true;
}

// The last partial block of a message of `total` bytes, with the padding.
VELDER_SHA_TARGET inline void CompressTail(State& s, std::uint8_t (&tail)[2 * BLOCK], std::size_t rest,
                                           std::uint64_t total) {
    tail[rest] = 0x80;
    const std::size_t end = rest + 1 + 8 <= BLOCK ? BLOCK : 2 * BLOCK;
    const std::uint64_t bits = total * 8;
    for (std::size_t i = 0; i < 8; ++i) tail[end - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    Compress(s, tail);
    if (end == 2 * BLOCK) Compress(s, tail + BLOCK);
}

// SHA-256 of the key when it is longer than a block.
VELDER_SHA_TARGET void HashKey(std::span<const std::uint8_t> key, std::uint8_t* out) {
    State s = InitialState();
    const std::size_t blocks = key.size() / BLOCK;
    for (std::size_t b = 0; b < blocks; ++b) Compress(s, key.data() + b * BLOCK);
    std::uint8_t tail[2 * BLOCK] = {};
    const std::size_t rest = key.size() % BLOCK;
    std::memcpy(tail, key.data() + blocks * BLOCK, rest);
    CompressTail(s, tail, rest, key.size());
    StoreDigest(s, out);
    OPENSSL_cleanse(tail, sizeof tail);
    OPENSSL_cleanse(&s, sizeof s);
}

VELDER_SHA_TARGET bool CheckedHmac(std::span<const std::uint8_t> key, std::string_view text, Sha256Digest& out) {
    std::uint8_t pad[BLOCK] = {};
    if (key.size() > BLOCK) {
        HashKey(key, pad);
    } else if (!key.empty()) {
        std::memcpy(pad, key.data(), key.size());
    }
    for (auto& b : pad) b ^= 0x36;
    State inner = InitialState();
    Compress(inner, pad);

    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t blocks = text.size() / BLOCK;
    Utf8Check check;
    bool wellFormed = CompressChecked(inner, check, data, blocks);
    std::uint8_t tail[2 * BLOCK] = {};
    if (wellFormed) {
        // The rest of the text with at least one zero byte after it, checked
        // before the padding goes in, so that a cut sequence at the end fails.
        const std::size_t rest = text.size() % BLOCK;
        std::memcpy(tail, data + blocks * BLOCK, rest);
        check.Feed(tail);
        check.Feed(tail + 32);
        wellFormed = !check.Failed();
        if (wellFormed) {
            CompressTail(inner, tail, rest, BLOCK + text.size());
            for (auto& b : pad) b ^= 0x36 ^ 0x5c;
            State outer = InitialState();
            Compress(outer, pad);
            std::uint8_t last[2 * BLOCK] = {};
            StoreDigest(inner, last);
            CompressTail(outer, last, 32, BLOCK + 32);
            StoreDigest(outer, out.data());
            OPENSSL_cleanse(&outer, sizeof outer);
        }
    }
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(tail, sizeof tail);
    OPENSSL_cleanse(&inner, sizeof inner);
    return wellFormed;
}

}  // namespace

bool CheckedHmacSha256Available() noexcept {
    __builtin_cpu_init();
    // Not every compiler knows "sha" as a feature name: read the CPUID bit.
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool sha = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & (1u << 29)) != 0;
    return sha && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("avx2");
}

bool CheckedHmacSha256(std::span<const std::uint8_t> key, std::string_view text, Sha256Digest& out) noexcept {
    return CheckedHmac(key, text, out);
}

}  // namespace VelderFramework::Encrypt::detail

#else

namespace VelderFramework::Encrypt::detail {

bool CheckedHmacSha256Available() noexcept { return false; }

bool CheckedHmacSha256(std::span<const std::uint8_t>, std::string_view, Sha256Digest&) noexcept { return false; }

}  // namespace VelderFramework::Encrypt::detail

#endif
