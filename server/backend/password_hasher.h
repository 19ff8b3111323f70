#pragma once

#include <string>
#include <string_view>

namespace game_server {

// Salted slow hashes of passwords: PBKDF2-HMAC-SHA-256 with a random 16-byte
// salt, stored as "pbkdf2-sha256$<rounds>$<salt hex>$<hash hex>" so the
// rounds can change without breaking stored hashes.
class PasswordHasher {
public:
    explicit PasswordHasher(int rounds) : rounds_(rounds) {}

    std::string Hash(std::string_view password) const;
    bool Verify(std::string_view password, std::string_view stored) const;

private:
    int rounds_;
};

}  // namespace game_server
