/*
 * Computes an HMAC piece by piece through OpenSSL's EVP_MAC interface. The constructor picks the
 * digest and keys a context, Update feeds it more bytes, and Final reads out the result. The
 * context in context_ is the only state that links these calls, so they must come in that order. A
 * library call that reports failure is turned into a std::runtime_error.
 */
#include "framework/encrypt/detail/hmac_stream.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <stdexcept>

namespace VelderFramework::Encrypt::detail {

namespace {

const char* DigestName(HmacDigest digest) {
    switch (digest) {
    case HmacDigest::Sha256: return "SHA256";
    case HmacDigest::Sha512: return "SHA512";
    case HmacDigest::Ripemd160: return "RIPEMD160";
    }
    return "";
}

struct MacDeleter {
    void operator()(EVP_MAC* mac) const noexcept { EVP_MAC_free(mac); }
};

// Some entry points read a null pointer as "keep the previous key or data",
// so empty input is passed as a valid pointer with length zero.
constexpr std::uint8_t NO_BYTES[1] = {0};

const std::uint8_t* DataOf(std::span<const std::uint8_t> bytes) { return bytes.empty() ? NO_BYTES : bytes.data(); }

}  // namespace

void HmacStream::ContextDeleter::operator()(evp_mac_ctx_st* context) const noexcept { EVP_MAC_CTX_free(context); }

HmacStream::HmacStream(HmacDigest digest, std::span<const std::uint8_t> key) {
    const std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
    // The new context holds its own reference to the algorithm, so mac can be freed when the
    // constructor ends. A failed fetch leaves context_ null, which the test below catches.
    if (mac) context_.reset(EVP_MAC_CTX_new(mac.get()));
    // A length of 0 makes OpenSSL measure the name itself; the end marker is how it finds the end
    // of the array.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(DigestName(digest)), 0),
        OSSL_PARAM_construct_end()};
    if (!context_ || EVP_MAC_init(context_.get(), DataOf(key), key.size(), params) != 1) {
        throw std::runtime_error("HMAC digest is not available from the crypto library");
    }
}

HmacStream::~HmacStream() = default;

void HmacStream::Update(std::span<const std::uint8_t> data) {
    if (EVP_MAC_update(context_.get(), DataOf(data), data.size()) != 1) {
        throw std::runtime_error("HMAC update failed in the crypto library");
    }
}

Bytes HmacStream::Final() {
    // Sized for the largest digest, then cut to the length reported, such as 32 bytes for SHA-256.
    Bytes out(EVP_MAX_MD_SIZE);
    std::size_t length = 0;
    if (EVP_MAC_final(context_.get(), out.data(), &length, out.size()) != 1) {
        throw std::runtime_error("HMAC final failed in the crypto library");
    }
    out.resize(length);
    return out;
}

}  // namespace VelderFramework::Encrypt::detail
