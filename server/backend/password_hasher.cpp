/*
 * Turns a password into a text that describes itself, and checks passwords against such texts.
 * Hash draws a new salt and writes scheme, rounds and salt beside the result; Verify reads them
 * back and derives again from the same inputs. A changed rounds setting therefore affects only new
 * hashes.
 */
#include "server/backend/password_hasher.h"

#include <openssl/evp.h>

#include <charconv>
#include <stdexcept>
#include <vector>

#include "server/detail/secret_text.h"

namespace game_server {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::string_view kScheme = "pbkdf2-sha256";

// The salt goes in as its hex text, not as the bytes that text stands for; Hash and Verify both
// rely on this.
std::string Derive(std::string_view password, std::string_view salt, int rounds) {
    std::vector<unsigned char> out(kHashBytes);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), rounds,
                          EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1) {
        throw std::runtime_error("password hashing failed");
    }
    return detail::ToHex(out.data(), out.size());
}

}  // namespace

std::string PasswordHasher::Hash(std::string_view password) const {
    const std::string salt = detail::RandomHex(kSaltBytes);
    return std::string(kScheme) + "$" + std::to_string(rounds_) + "$" + salt + "$" + Derive(password, salt, rounds_);
}

bool PasswordHasher::Verify(std::string_view password, std::string_view stored) const {
    // scheme $ rounds $ salt $ hash
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = stored.find('$'); at != std::string_view::npos; at = stored.find('$', start)) {
        parts.push_back(stored.substr(start, at - start));
        start = at + 1;
    }
    // The rest after the last $ is the final part, so a text without any $ yields one part and is
    // refused below.
    parts.push_back(stored.substr(start));
    if (parts.size() != 4 || parts[0] != kScheme) return false;
    int rounds = 0;
    const auto [end, error] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), rounds);
    // The whole field must be a positive number: "12x" stops at the x and is refused, and so is
    // "0".
    if (error != std::errc() || end != parts[1].data() + parts[1].size() || rounds <= 0) return false;
    return detail::SecretsEqual(Derive(password, parts[2], rounds), parts[3]);
}

}  // namespace game_server
