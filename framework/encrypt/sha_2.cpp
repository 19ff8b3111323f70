/*
 * Computes keyed digests through one shared helper: the byte methods only choose the algorithm,
 * and the hex methods encode what the byte methods return, so both forms of a digest agree.
 */
#include "framework/encrypt/sha_2.h"

#include "framework/encrypt/detail/hex.h"
#include "framework/encrypt/detail/hmac.h"

namespace VelderFramework::Encrypt::SHA_2 {

namespace {

Bytes Digest(detail::HmacDigest digest, const Utf8Encoding& utf8, std::string_view baseStr,
             std::string_view key) {
    // Filled only when the key is ill-formed; the view then points into it, so it must live until
    // the HMAC is done.
    std::string keyStorage;
    return detail::HmacOfText(digest, utf8.View(key, keyStorage), baseStr);
}

}  // namespace

Bytes SHA_2::Sha256Bytes(std::string_view baseStr, std::string_view key) {
    return Digest(detail::HmacDigest::Sha256, utf8Enc, baseStr, key);
}

std::string SHA_2::Sha256Hex(std::string_view baseStr, std::string_view key) {
    return detail::ToLowerHex(Sha256Bytes(baseStr, key));
}

Bytes SHA_2::Sha512Bytes(std::string_view baseStr, std::string_view key) {
    return Digest(detail::HmacDigest::Sha512, utf8Enc, baseStr, key);
}

std::string SHA_2::Sha512Hex(std::string_view baseStr, std::string_view key) {
    return detail::ToLowerHex(Sha512Bytes(baseStr, key));
}

}  // namespace VelderFramework::Encrypt::SHA_2
