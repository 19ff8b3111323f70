#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace VelderFramework::Encrypt::detail {

// Rijndael with a 32-byte block (eight columns, so 14 rounds whatever the
// key length and ShiftRows offsets 0, 1, 3, 4). This is not AES, whose block
// is 16 bytes. The portable block functions use 32-bit round tables.
class Rijndael256 {
public:
    static constexpr std::size_t BLOCK_BYTES = 32;
    static constexpr int ROUNDS = 14;
    static constexpr std::size_t ROUND_KEY_WORDS = 8 * (ROUNDS + 1);
    using RoundKeys = std::array<std::uint32_t, ROUND_KEY_WORDS>;

    static bool IsLegalKeyLength(std::size_t length) noexcept;

    // The key must have a legal length (16, 24 or 32 bytes).
    explicit Rijndael256(std::span<const std::uint8_t> key);
    ~Rijndael256();
    Rijndael256(const Rijndael256&) = default;
    Rijndael256& operator=(const Rijndael256&) = default;

    void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const noexcept;
    void DecryptBlock(const std::uint8_t* in, std::uint8_t* out) const noexcept;

    // Round keys as columns (row 0 in the lowest byte): the encryption keys
    // in round order, and the decryption keys of the equivalent inverse
    // cipher (reversed, InvMixColumns applied to the inner ones).
    const RoundKeys& EncryptionKeys() const noexcept { return encryptKeys_; }
    const RoundKeys& DecryptionKeys() const noexcept { return decryptKeys_; }

private:
    RoundKeys encryptKeys_{};
    RoundKeys decryptKeys_{};
};

}  // namespace VelderFramework::Encrypt::detail
