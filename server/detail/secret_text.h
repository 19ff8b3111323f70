#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace game_server::detail {

// Lower-case hexadecimal of `count` bytes.
std::string ToHex(const unsigned char* bytes, std::size_t count);

// `bytes` random bytes from OpenSSL's generator, as lower-case hexadecimal.
std::string RandomHex(std::size_t bytes);

// Lower-case hexadecimal SHA-256 of `text`: how secrets are kept at rest.
std::string Sha256Hex(std::string_view text);

// Lower-case hexadecimal HMAC-SHA-256 of `text` under `key`.
std::string HmacSha256Hex(std::string_view key, std::string_view text);

// Compares two secrets in time independent of where they differ.
bool SecretsEqual(std::string_view a, std::string_view b);

}  // namespace game_server::detail
