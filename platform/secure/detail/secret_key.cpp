/*
 * Wipes key bytes on destruction and on moves, so a moved-from key holds only zeros.
 */
#include "platform/secure/detail/secret_key.h"

#include <openssl/crypto.h>

namespace platform::detail::secure {

void Wipe(std::span<std::uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

SecretKey::~SecretKey() { Wipe(bytes_); }

SecretKey::SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { Wipe(other.bytes_); }

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    // Without this test a self-move would wipe the only copy.
    if (this != &other) {
        bytes_ = other.bytes_;
        Wipe(other.bytes_);
    }
    return *this;
}

}  // namespace platform::detail::secure
