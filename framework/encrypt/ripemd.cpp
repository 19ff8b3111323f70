#include "framework/encrypt/ripemd.h"

#include <openssl/crypto.h>

#include "framework/encrypt/detail/hex.h"
#include "framework/encrypt/detail/hmac.h"

namespace VelderFramework::Encrypt::RIPEMD {

std::string RIPEMD::RIPEMD160(std::string_view baseStr, std::string_view key) {
    std::string keyStorage;
    Bytes digest = detail::HmacOfText(detail::HmacDigest::Ripemd160, utf8Enc.View(key, keyStorage), baseStr);
    std::string hex = detail::ToLowerHex(digest);
    // The HMAC state is cleansed by the crypto library; the raw digest and any
    // sanitised copy of the key are ours to wipe.
    OPENSSL_cleanse(digest.data(), digest.size());
    if (!keyStorage.empty()) OPENSSL_cleanse(keyStorage.data(), keyStorage.size());
    return hex;
}

}  // namespace VelderFramework::Encrypt::RIPEMD
