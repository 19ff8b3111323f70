/*
 * Expands a key into round keys and runs single 32-byte blocks through the cipher with table
 * lookups. The constructor fills an encryption and a decryption schedule, the block functions only
 * read them, and the destructor wipes both. A block is held as eight 32-bit columns with row 0 in
 * the lowest byte. The rounds pass it back and forth between two local buffers, because a round
 * needs the whole old state while it writes the new one.
 */
#include "framework/encrypt/detail/rijndael256.h"

#include <openssl/crypto.h>

#include "framework/encrypt/detail/rijndael_tables.h"

namespace VelderFramework::Encrypt::detail {

namespace {

constexpr const auto& T = RIJNDAEL_TABLES;
constexpr int COLUMNS = 8;

// Built byte by byte, so the result does not depend on the host's byte order and p needs no
// alignment.
inline std::uint32_t Load(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

inline void Store(std::uint32_t w, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(w);
    p[1] = static_cast<std::uint8_t>(w >> 8);
    p[2] = static_cast<std::uint8_t>(w >> 16);
    p[3] = static_cast<std::uint8_t>(w >> 24);
}

inline std::uint8_t Byte(std::uint32_t w, int row) {
    return static_cast<std::uint8_t>(w >> (8 * row));
}

inline std::uint32_t SubWord(std::uint32_t w) {
    return std::uint32_t{T.sbox[Byte(w, 0)]} | (std::uint32_t{T.sbox[Byte(w, 1)]} << 8) |
           (std::uint32_t{T.sbox[Byte(w, 2)]} << 16) | (std::uint32_t{T.sbox[Byte(w, 3)]} << 24);
}

inline std::uint32_t InvMixColumn(std::uint32_t w) {
    // TD folds in the inverse S-box, so feed it S(x) to get InvMixColumns alone.
    return T.td[0][T.sbox[Byte(w, 0)]] ^ T.td[1][T.sbox[Byte(w, 1)]] ^ T.td[2][T.sbox[Byte(w, 2)]] ^
           T.td[3][T.sbox[Byte(w, 3)]];
}

// One full round for all eight columns. O1..O3 are the ShiftRows (or inverse
// ShiftRows) source offsets of rows 1..3: column j takes row r from column
// j + O_r, modulo eight.
template <int O1, int O2, int O3>
inline void Round(const std::array<std::array<std::uint32_t, 256>, 4>& table, const std::uint32_t* s,
                  std::uint32_t* t, const std::uint32_t* key) {
    for (int j = 0; j < COLUMNS; ++j) {
        // With offsets 1, 3, 4, column 6 takes row 1 from column 7, row 2 from column 1 (9 modulo
        // 8) and row 3 from column 2 (10 modulo 8).
        t[j] = table[0][Byte(s[j], 0)] ^ table[1][Byte(s[(j + O1) % COLUMNS], 1)] ^
               table[2][Byte(s[(j + O2) % COLUMNS], 2)] ^ table[3][Byte(s[(j + O3) % COLUMNS], 3)] ^ key[j];
    }
}

// The final round has no MixColumns step, so it looks up the plain S-box instead of a round table
// and writes the block out as bytes.
template <int O1, int O2, int O3>
inline void LastRound(const std::array<std::uint8_t, 256>& box, const std::uint32_t* s, std::uint8_t* out,
                      const std::uint32_t* key) {
    for (int j = 0; j < COLUMNS; ++j) {
        const std::uint32_t w = std::uint32_t{box[Byte(s[j], 0)]} |
                                (std::uint32_t{box[Byte(s[(j + O1) % COLUMNS], 1)]} << 8) |
                                (std::uint32_t{box[Byte(s[(j + O2) % COLUMNS], 2)]} << 16) |
                                (std::uint32_t{box[Byte(s[(j + O3) % COLUMNS], 3)]} << 24);
        Store(w ^ key[j], out + 4 * j);
    }
}

}  // namespace

bool Rijndael256::IsLegalKeyLength(std::size_t length) noexcept {
    return length == 16 || length == 24 || length == 32;
}

Rijndael256::Rijndael256(std::span<const std::uint8_t> key) {
    // nk is 4, 6 or 8 for the legal key lengths. The caller must have checked the length, because
    // nk is a divisor below and sets how many words are copied.
    const int nk = static_cast<int>(key.size() / 4);
    for (int i = 0; i < nk; ++i) encryptKeys_[static_cast<std::size_t>(i)] = Load(key.data() + 4 * i);
    std::uint8_t rcon = 1;
    for (int i = nk; i < static_cast<int>(ROUND_KEY_WORDS); ++i) {
        std::uint32_t temp = encryptKeys_[static_cast<std::size_t>(i - 1)];
        if (i % nk == 0) {
            // With row 0 in the lowest byte, rotating right by 8 bits moves each row up by one,
            // and rcon lands in row 0.
            temp = SubWord((temp >> 8) | (temp << 24)) ^ rcon;
            // Doubling in GF(2^8): 0x80 becomes 0x1B. The reduction is needed because a 16-byte
            // key uses 29 constants to fill the 120 words.
            rcon = static_cast<std::uint8_t>((rcon << 1) ^ ((rcon & 0x80) != 0 ? 0x1B : 0x00));
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys get here, at words 12, 20, 28 and so on.
            temp = SubWord(temp);
        }
        encryptKeys_[static_cast<std::size_t>(i)] = encryptKeys_[static_cast<std::size_t>(i - nk)] ^ temp;
    }
    for (int round = 0; round <= ROUNDS; ++round) {
        for (int j = 0; j < COLUMNS; ++j) {
            // The order is reversed: decryption round 0 gets words 112 to 119 and round 14 gets
            // words 0 to 7. Inner keys go through InvMixColumn because the TD tables apply that
            // step before the key is added.
            const std::uint32_t w = encryptKeys_[static_cast<std::size_t>(8 * (ROUNDS - round) + j)];
            const bool inner = round != 0 && round != ROUNDS;
            decryptKeys_[static_cast<std::size_t>(8 * round + j)] = inner ? InvMixColumn(w) : w;
        }
    }
}

Rijndael256::~Rijndael256() {
    OPENSSL_cleanse(encryptKeys_.data(), sizeof encryptKeys_);
    OPENSSL_cleanse(decryptKeys_.data(), sizeof decryptKeys_);
}

void Rijndael256::EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const noexcept {
    const std::uint32_t* key = encryptKeys_.data();
    std::uint32_t s[COLUMNS];
    std::uint32_t t[COLUMNS];
    // The whole input is read here and out is written only in the last round, so in and out may be
    // the same block.
    for (int j = 0; j < COLUMNS; ++j) s[j] = Load(in + 4 * j) ^ key[j];
    for (int round = 1; round < ROUNDS; round += 2) {
        Round<1, 3, 4>(T.te, s, t, key + 8 * round);
        // ROUNDS is even, so this is met at round 13 with the state in t, and the function leaves
        // here, not by the loop condition.
        if (round + 1 == ROUNDS) {
            LastRound<1, 3, 4>(T.sbox, t, out, key + 8 * ROUNDS);
            return;
        }
        Round<1, 3, 4>(T.te, t, s, key + 8 * (round + 1));
    }
}

void Rijndael256::DecryptBlock(const std::uint8_t* in, std::uint8_t* out) const noexcept {
    const std::uint32_t* key = decryptKeys_.data();
    std::uint32_t s[COLUMNS];
    std::uint32_t t[COLUMNS];
    for (int j = 0; j < COLUMNS; ++j) s[j] = Load(in + 4 * j) ^ key[j];
    for (int round = 1; round < ROUNDS; round += 2) {
        // Offsets 7, 5, 4 are -1, -3, -4 modulo 8, which undoes the shifts of encryption.
        Round<7, 5, 4>(T.td, s, t, key + 8 * round);
        if (round + 1 == ROUNDS) {
            LastRound<7, 5, 4>(T.inverseSbox, t, out, key + 8 * ROUNDS);
            return;
        }
        Round<7, 5, 4>(T.td, t, s, key + 8 * (round + 1));
    }
}

}  // namespace VelderFramework::Encrypt::detail
