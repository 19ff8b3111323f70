#include "framework/encrypt/detail/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace VelderFramework::Encrypt::detail {

namespace {

const EVP_MD* MessageDigest(HmacDigest digest) {
    switch (digest) {
    case HmacDigest::Sha256: return EVP_sha256();
    case HmacDigest::Sha512: return EVP_sha512();
    case HmacDigest::Ripemd160: return EVP_ripemd160();
    }
    return nullptr;
}

}  // namespace

Bytes Hmac(HmacDigest digest, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    // A null key pointer means "reuse the previous key" to some OpenSSL entry
    // points, so an empty key is passed as a valid pointer with length zero.
    static constexpr std::uint8_t NO_BYTES[1] = {0};
    const std::uint8_t* keyData = key.empty() ? NO_BYTES : key.data();
    const std::uint8_t* messageData = data.empty() ? NO_BYTES : data.data();

    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // The one-shot form keeps its state internal and cleanses it before
    // returning, so no keyed state outlives the call.
    if (HMAC(MessageDigest(digest), keyData, static_cast<int>(key.size()), messageData, data.size(),
             out.data(), &length) == nullptr) {
        throw std::runtime_error("HMAC digest is not available from the crypto library");
    }
    out.resize(length);
    return out;
}

}  // namespace VelderFramework::Encrypt::detail
