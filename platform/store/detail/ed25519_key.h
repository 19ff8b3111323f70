/*
 * Declares a move-only owner of one OpenSSL key, which callers get from the static factories and
 * then use to sign, verify or write PEM.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Repeats OpenSSL's own forward declaration so that includers do not need its headers; Free's
// operator is therefore defined in the .cpp.
typedef struct evp_pkey_st EVP_PKEY;

namespace platform::store::detail {

// An owned OpenSSL Ed25519 key, private or public.
class Ed25519Key {
public:
    static std::optional<Ed25519Key> Generate();
    static std::optional<Ed25519Key> FromPrivatePem(std::string_view pem);
    static std::optional<Ed25519Key> FromPublicPem(std::string_view pem);
    static std::optional<Ed25519Key> FromRawPublic(std::span<const std::uint8_t> raw);

    std::optional<std::string> PrivatePem() const;
    std::optional<std::string> PublicPem() const;

    std::optional<std::vector<std::uint8_t>> Sign(std::string_view message) const;
    bool Verify(std::string_view message, std::span<const std::uint8_t> signature) const;

private:
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    // Takes ownership of `key`; the caller must not free it afterwards.
    explicit Ed25519Key(EVP_PKEY* key) : key_(key) {}
    std::unique_ptr<EVP_PKEY, Free> key_;
};

}  // namespace platform::store::detail
