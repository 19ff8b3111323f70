/*
 * Encrypts and authenticates a byte block with AES-256 in GCM mode through OpenSSL, and reverses
 * it. The sealed form is nonce, ciphertext and tag in one vector. Both directions set up in the
 * same order: cipher, nonce length, key with nonce, associated data, then the body. The associated
 * data is authenticated but not stored, so opening needs the same bytes again. Every failure gives
 * an empty optional that does not tell which step failed.
 */
#include "platform/secure/detail/aes_gcm.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "platform/secure/detail/os_random.h"

namespace platform::detail::secure {

namespace {

// Lets each early return release the context, which also clears the key state OpenSSL keeps in it.
struct ContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// OpenSSL's update calls take an int length, so sizes are checked here before asInt narrows them;
// a larger one would arrive as a wrong or negative length.
bool fitsInt(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

int asInt(std::size_t size) { return static_cast<int>(size); }

// Feeds the associated data; OpenSSL wants no call at all for none.
bool addAssociated(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> associated, bool encrypting) {
    if (associated.empty()) return true;
    // A null output pointer is what marks the input as associated data instead of text to encrypt
    // or decrypt.
    int ignored = 0;
    return encrypting ? EVP_EncryptUpdate(ctx, nullptr, &ignored, associated.data(), asInt(associated.size())) == 1
                      : EVP_DecryptUpdate(ctx, nullptr, &ignored, associated.data(), asInt(associated.size())) == 1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> SealAesGcm(const SecretKey& key, std::span<const std::uint8_t> plaintext,
                                                    std::span<const std::uint8_t> associated) {
    if (!fitsInt(plaintext.size()) || !fitsInt(associated.size())) return std::nullopt;
    // GCM adds no padding, so 5 bytes of plaintext give 5 bytes of ciphertext between nonce and
    // tag. Empty plaintext gives nonce and tag alone, the shortest input OpenAesGcm accepts.
    std::vector<std::uint8_t> out(kNonceSize + plaintext.size() + kTagSize);
    const std::span<std::uint8_t> nonce(out.data(), kNonceSize);
    std::uint8_t* const body = out.data() + kNonceSize;
    std::uint8_t* const tag = body + plaintext.size();
    // Each call needs a fresh nonce: repeating one under the same key exposes relations between
    // plaintexts and makes forged tags possible. Without random bytes nothing is sealed.
    if (!FillFromOsRandom(nonce)) return std::nullopt;

    Context ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    // The first init picks only the cipher, because the nonce length has to be set before the
    // nonce itself is handed over.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, asInt(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.Bytes().data(), nonce.data()) != 1 ||
        !addAssociated(ctx.get(), associated, true)) {
        return std::nullopt;
    }
    int written = 0;
    if (!plaintext.empty() &&
        (EVP_EncryptUpdate(ctx.get(), body, &written, plaintext.data(), asInt(plaintext.size())) != 1 ||
         written != asInt(plaintext.size()))) {
        return std::nullopt;
    }
    int finalWritten = 0;
    // The tag exists only after the final step, which produces no further bytes in this mode.
    if (EVP_EncryptFinal_ex(ctx.get(), body + written, &finalWritten) != 1 || finalWritten != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, asInt(kTagSize), tag) != 1) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> OpenAesGcm(const SecretKey& key, std::span<const std::uint8_t> sealed,
                                                    std::span<const std::uint8_t> associated) {
    // The minimum length also keeps the subtraction for the body from wrapping below zero.
    if (sealed.size() < kNonceSize + kTagSize || !fitsInt(sealed.size()) || !fitsInt(associated.size())) {
        return std::nullopt;
    }
    const auto nonce = sealed.first(kNonceSize);
    const auto body = sealed.subspan(kNonceSize, sealed.size() - kNonceSize - kTagSize);
    // OpenSSL takes the expected tag through a non-const pointer but does not
    // change it; a copy keeps the caller's bytes untouched anyway.
    std::vector<std::uint8_t> tag(sealed.end() - static_cast<std::ptrdiff_t>(kTagSize), sealed.end());

    Context ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, asInt(kNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.Bytes().data(), nonce.data()) != 1 ||
        !addAssociated(ctx.get(), associated, false)) {
        return std::nullopt;
    }
    // These bytes are unverified until the final step succeeds, so they must not leave the
    // function earlier.
    std::vector<std::uint8_t> plain(body.size());
    int written = 0;
    bool ok = body.empty() ||
              (EVP_DecryptUpdate(ctx.get(), plain.data(), &written, body.data(), asInt(body.size())) == 1 &&
               written == asInt(body.size()));
    // The expected tag must be set before the final call, which does the comparison. A wrong key,
    // different associated data or a changed byte anywhere in the sealed block makes that call
    // fail.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, asInt(kTagSize), tag.data()) == 1;
    int finalWritten = 0;
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &finalWritten) == 1 && finalWritten == 0;
    if (!ok) {
        // Plaintext of a message that failed authentication is not to be used.
        Wipe(plain);
        return std::nullopt;
    }
    // An empty vector here is a success, the opened form of an empty message, and differs from an
    // empty optional.
    return plain;
}

}  // namespace platform::detail::secure
