/*
 * Turns text into Base64 ciphertext and back with one key and vector fixed at construction. The
 * constructor never reports an unsuitable length; Encrypt and Decrypt both start with Cipher,
 * which does. After that they run UTF-8, CBC and Base64 in opposite orders.
 */
#include "framework/encrypt/aes256.h"

#include <openssl/crypto.h>

#include <span>

#include "framework/encrypt/cipher_error.h"
#include "framework/encrypt/detail/base64_codec.h"
#include "framework/encrypt/detail/rijndael256_cbc.h"
#include "framework/encrypt/format_error.h"

namespace VelderFramework::Encrypt::AES256 {

namespace {

// OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
// away.
void Wipe(Bytes& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace

AES256::AES256(std::string_view key, std::string_view initalizationVector)
    : keyBytes(utf8Enc.GetBytes(key)), IVBytes(utf8Enc.GetBytes(initalizationVector)) {
    // A 5-byte key, for example, leaves rijndael empty, and the first Encrypt or Decrypt throws.
    if (detail::Rijndael256::IsLegalKeyLength(keyBytes.size())) rijndael.emplace(keyBytes);
}

AES256::~AES256() {
    Wipe(keyBytes);
    Wipe(IVBytes);
}

// Lengths count bytes, not characters: a 32-character vector containing one "é" is 33 bytes and is
// refused.
const detail::Rijndael256& AES256::Cipher() const {
    if (!rijndael) {
        throw CipherError("Rijndael key must be 16, 24 or 32 bytes, got " + std::to_string(keyBytes.size()));
    }
    if (IVBytes.size() != detail::Rijndael256::BLOCK_BYTES) {
        throw CipherError("Rijndael initialisation vector must be 32 bytes, got " + std::to_string(IVBytes.size()));
    }
    return *rijndael;
}

std::string AES256::Encrypt(std::string_view baseStr) const {
    const auto& cipher = Cipher();
    std::string storage;
    const auto plaintext = utf8Enc.View(baseStr, storage);
    // A fixed-size span requires exactly 32 bytes, so Cipher must have checked the vector first.
    const std::span<const std::uint8_t, detail::Rijndael256::BLOCK_BYTES> iv(IVBytes.data(), IVBytes.size());
    return detail::EncodeBase64(detail::CbcEncrypt(cipher, iv, plaintext));
}

std::string AES256::Decrypt(std::string_view encStr) const {
    const auto& cipher = Cipher();
    const auto ciphertext = detail::DecodeBase64(encStr);
    if (!ciphertext) throw FormatError("text is not valid Base64");
    const std::span<const std::uint8_t, detail::Rijndael256::BLOCK_BYTES> iv(IVBytes.data(), IVBytes.size());
    auto plaintext = detail::CbcDecrypt(cipher, iv, *ciphertext);
    if (!plaintext) {
        throw CipherError("ciphertext does not decrypt: not whole blocks, or padding is invalid (wrong key or vector?)");
    }
    std::string text = utf8Enc.GetString(*plaintext);
    // The string holds its own copy, so the intermediate buffer can be cleared.
    Wipe(*plaintext);
    return text;
}

}  // namespace VelderFramework::Encrypt::AES256
