#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/encrypt/bytes.h"
#include "framework/encrypt/detail/rijndael256.h"
#include "framework/encrypt/utf8_encoding.h"
#include "framework/framework_export.h"

namespace VelderFramework::Encrypt::AES256 {

// Rijndael with a 256-bit block (not the 128-bit block of AES) in CBC mode
// with PKCS #7 padding, bound to one key and initialisation vector for every
// message. The key text must be 16, 24 or 32 bytes of UTF-8 and the vector
// exactly 32; otherwise Encrypt and Decrypt raise CipherError.
//
// Each call runs its own encryptor or decryptor, but calls on one instance
// are not synchronised: use one instance per thread.
class VELDER_FRAMEWORK_EXPORT AES256 {
public:
    AES256(std::string_view key, std::string_view initalizationVector);
    ~AES256();
    AES256(const AES256&) = default;
    AES256& operator=(const AES256&) = default;
    AES256(AES256&&) noexcept = default;
    AES256& operator=(AES256&&) noexcept = default;

    // Base64 of the ciphertext of UTF-8(baseStr). Raises CipherError.
    std::string Encrypt(std::string_view baseStr) const;

    // The text whose ciphertext `encStr` holds in Base64. Raises FormatError
    // for text that is not Base64 and CipherError for a ciphertext that does
    // not decrypt with this key and vector (wrong length or padding).
    std::string Decrypt(std::string_view encStr) const;

private:
    const detail::Rijndael256& Cipher() const;

    Utf8Encoding utf8Enc;
    Bytes keyBytes;
    Bytes IVBytes;
    std::optional<detail::Rijndael256> rijndael;
};

}  // namespace VelderFramework::Encrypt::AES256
