/*
 * Wraps OpenSSL's key, PEM and one-shot signature calls for Ed25519. The factories build an
 * Ed25519Key only from a key known to be of that type, so Sign and Verify need no type check of
 * their own. Temporary OpenSSL objects sit in unique_ptr holders, which frees them on early
 * returns too, and failures come back as an empty optional or false.
 */
#include "platform/store/detail/ed25519_key.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace platform::store::detail {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The BIO reads the caller's bytes in place, so `text` must outlive it. BIO_new_mem_buf takes an
// int length and treats a negative one as "NUL-terminated", hence the size limit.
BioPtr ReadBio(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The memory still belongs to the BIO, so the text is copied out before the caller frees it.
std::optional<std::string> BioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (length < 0 || data == nullptr) return std::nullopt;
    return std::string(data, static_cast<std::size_t>(length));
}

bool IsEd25519(EVP_PKEY* key) { return key != nullptr && EVP_PKEY_id(key) == EVP_PKEY_ED25519; }

}  // namespace

void Ed25519Key::Free::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

std::optional<Ed25519Key> Ed25519Key::Generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (key == nullptr) return std::nullopt;
    return Ed25519Key(key);
}

std::optional<Ed25519Key> Ed25519Key::FromPrivatePem(std::string_view pem) {
    BioPtr bio = ReadBio(pem);
    if (!bio) return std::nullopt;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    // PEM text can also hold other key types, such as RSA. Nothing owns the key yet, so it is
    // freed by hand; EVP_PKEY_free accepts null, which covers a failed parse.
    if (!IsEd25519(key)) {
        EVP_PKEY_free(key);
        return std::nullopt;
    }
    return Ed25519Key(key);
}

std::optional<Ed25519Key> Ed25519Key::FromPublicPem(std::string_view pem) {
    BioPtr bio = ReadBio(pem);
    if (!bio) return std::nullopt;
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    if (!IsEd25519(key)) {
        EVP_PKEY_free(key);
        return std::nullopt;
    }
    return Ed25519Key(key);
}

std::optional<Ed25519Key> Ed25519Key::FromRawPublic(std::span<const std::uint8_t> raw) {
    // A raw Ed25519 public key is exactly 32 bytes long.
    if (raw.size() != 32) return std::nullopt;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size());
    if (key == nullptr) return std::nullopt;
    return Ed25519Key(key);
}

std::optional<std::string> Ed25519Key::PrivatePem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::nullopt;
    }
    return BioText(bio.get());
}

std::optional<std::string> Ed25519Key::PublicPem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1) return std::nullopt;
    return BioText(bio.get());
}

std::optional<std::vector<std::uint8_t>> Ed25519Key::Sign(std::string_view message) const {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; for the same reason the message is
    // passed whole, not in updates.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1) return std::nullopt;
    std::size_t length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    // With a null buffer this call only reports the signature length; the second one signs.
    if (EVP_DigestSign(ctx.get(), nullptr, &length, bytes, message.size()) != 1) return std::nullopt;
    std::vector<std::uint8_t> signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, bytes, message.size()) != 1) return std::nullopt;
    signature.resize(length);
    return signature;
}

bool Ed25519Key::Verify(std::string_view message, std::span<const std::uint8_t> signature) const {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1) return false;
    // Only 1 means a match. Zero is a mismatch and other values are errors, and both count as not
    // verified.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace platform::store::detail
