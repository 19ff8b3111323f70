#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace game_server {

// The 32 key bytes of a PEM text that is exactly one Ed25519 public key
// (a "PUBLIC KEY" block holding its SubjectPublicKeyInfo); absent for any
// other text, which is then left to the crypto library's own PEM reader.
// The raw bytes spare each receipt check that reader, the costliest part
// of a check and one that takes the library's global locks.
std::optional<std::array<std::uint8_t, 32>> Ed25519PublicKeyOfPem(std::string_view pem);

}  // namespace game_server
