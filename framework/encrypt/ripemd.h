#pragma once

#include <string>
#include <string_view>

#include "framework/encrypt/utf8_encoding.h"
#include "framework/framework_export.h"

namespace VelderFramework::Encrypt::RIPEMD {

// Keyed RIPEMD-160 digest (HMAC-RIPEMD-160) of UTF-8 text with a UTF-8 text
// key. Stateless; safe from any thread.
class VELDER_FRAMEWORK_EXPORT RIPEMD {
public:
    // 40 lowercase hex characters.
    static std::string RIPEMD160(std::string_view baseStr, std::string_view key);

private:
    static constexpr Utf8Encoding utf8Enc{};
};

}  // namespace VelderFramework::Encrypt::RIPEMD
