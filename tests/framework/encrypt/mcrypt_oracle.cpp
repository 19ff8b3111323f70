/*
 * Encrypts whole 32-byte blocks with libmcrypt, giving the tests a reference that shares no code
 * with the cipher under test. Each call opens its own module and closes it before returning or
 * throwing.
 */
#include "tests/framework/encrypt/mcrypt_oracle.h"

#include <mcrypt.h>

#include <stdexcept>

namespace testing_support {

std::vector<std::uint8_t> McryptRijndael256CbcEncrypt(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> iv,
                                                      std::span<const std::uint8_t> blocks) {
    char algorithm[] = "rijndael-256";
    char mode[] = "cbc";
    MCRYPT td = mcrypt_module_open(algorithm, nullptr, mode, nullptr);
    if (td == MCRYPT_FAILED) throw std::runtime_error("mcrypt: rijndael-256 unavailable");
    // The library takes non-const pointers, so it works on copies and the caller's spans stay
    // unchanged.
    std::vector<std::uint8_t> keyCopy(key.begin(), key.end());
    std::vector<std::uint8_t> ivCopy(iv.begin(), iv.end());
    if (mcrypt_generic_init(td, keyCopy.data(), static_cast<int>(keyCopy.size()), ivCopy.data()) < 0) {
        mcrypt_module_close(td);
        throw std::runtime_error("mcrypt: init failed");
    }
    std::vector<std::uint8_t> data(blocks.begin(), blocks.end());
    // Encrypts in place; data then holds the ciphertext.
    if (!data.empty()) mcrypt_generic(td, data.data(), static_cast<int>(data.size()));
    mcrypt_generic_deinit(td);
    mcrypt_module_close(td);
    return data;
}

}  // namespace testing_support
