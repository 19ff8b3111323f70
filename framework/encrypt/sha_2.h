#pragma once

#include <string>
#include <string_view>

#include "framework/encrypt/bytes.h"
#include "framework/encrypt/utf8_encoding.h"
#include "framework/framework_export.h"

namespace VelderFramework::Encrypt::SHA_2 {

// Keyed SHA-2 digests (HMAC-SHA-256 and HMAC-SHA-512) of UTF-8 text with a
// UTF-8 text key. Stateless; safe from any thread.
class VELDER_FRAMEWORK_EXPORT SHA_2 {
public:
    static Bytes Sha256Bytes(std::string_view baseStr, std::string_view key);
    static std::string Sha256Hex(std::string_view baseStr, std::string_view key);
    static Bytes Sha512Bytes(std::string_view baseStr, std::string_view key);
    static std::string Sha512Hex(std::string_view baseStr, std::string_view key);

private:
    static constexpr Utf8Encoding utf8Enc{};
};

}  // namespace VelderFramework::Encrypt::SHA_2
