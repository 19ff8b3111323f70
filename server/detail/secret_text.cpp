/*
 * Wraps OpenSSL to make random values, digests and keyed digests and to compare secrets. The three
 * producers hand their raw bytes to ToHex, so their results have two digits per byte; a failing
 * generator or HMAC throws instead of returning text.
 */
#include "server/detail/secret_text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace game_server::detail {

std::string ToHex(const unsigned char* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return text;
}

std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    // RAND_bytes reports success only as 1; after any other result the buffer must not be used.
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
        throw std::runtime_error("random generator failed");
    }
    return ToHex(buffer.data(), buffer.size());
}

std::string Sha256Hex(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return ToHex(digest, sizeof digest);
}

std::string HmacSha256Hex(std::string_view key, std::string_view text) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
              text.size(), mac, &length)) {
        throw std::runtime_error("HMAC failed");
    }
    // HMAC sets length to the 32 bytes SHA-256 yields, so the text has 64 digits although the
    // buffer may be larger.
    return ToHex(mac, length);
}

bool SecretsEqual(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp reads a.size() bytes from both sides, so unequal lengths must leave first.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace game_server::detail
