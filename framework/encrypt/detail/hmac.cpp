#include "framework/encrypt/detail/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "framework/encrypt/detail/checked_hmac_sha256.h"
#include "framework/encrypt/detail/hmac_stream.h"
#include "framework/encrypt/utf8_encoding.h"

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

// Below this the one-shot form over a checked copy costs no more.
constexpr std::size_t PIECEWISE_FROM = 64 * 1024;
// Small enough to stay in the first-level cache between check and hash.
constexpr std::size_t PIECE = 4096;
// The longest UTF-8 sequence.
constexpr std::size_t MAX_SEQUENCE = 4;

std::span<const std::uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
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

Bytes HmacOfText(HmacDigest digest, std::span<const std::uint8_t> key, std::string_view text) {
    // The common case, well-formed text, checked as it is hashed.
    static const bool checkedSha256 = CheckedHmacSha256Available();
    if (digest == HmacDigest::Sha256 && checkedSha256) {
        Sha256Digest out;
        if (CheckedHmacSha256(key, text, out)) return Bytes(out.begin(), out.end());
    }
    // Well-formed text, checked at memory speed, is hashed as it is.
    if (Utf8Encoding::IsWellFormed(text)) return Hmac(digest, key, BytesOf(text));
    if (text.size() < PIECEWISE_FROM) {
        std::string storage;
        return Hmac(digest, key, Utf8Encoding{}.View(text, storage));
    }
    HmacStream stream(digest, key);
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t end = std::min(text.size(), position + PIECE);
        const std::size_t valid = position + Utf8Encoding::WellFormedPrefix(text.substr(position, end - position));
        stream.Update(BytesOf(text.substr(position, valid - position)));
        if (valid == end) {
            position = end;
        } else if (end < text.size() && end - valid < MAX_SEQUENCE) {
            // A character cut by the end of the piece starts the next piece.
            position = valid;
        } else {
            // Everything hashed so far is well-formed and ends on a character,
            // so replacing from here on gives the bytes that replacing the
            // whole text would.
            stream.Update(BytesOf(Utf8Encoding::Sanitized(text.substr(valid))));
            position = text.size();
        }
    }
    return stream.Final();
}

}  // namespace VelderFramework::Encrypt::detail
