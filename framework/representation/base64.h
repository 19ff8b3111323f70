#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "framework/encrypt/bytes.h"
#include "framework/encrypt/utf8_encoding.h"
#include "framework/framework_export.h"

namespace VelderFramework::Representation::Base64 {

// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/"), "=" padding
// to a multiple of four characters and no line breaks; text is UTF-8.
// Stateless; safe from any thread.
class VELDER_FRAMEWORK_EXPORT Base64 {
public:
    static std::string FromString(std::string_view source);
    static std::string FromBytes(std::span<const std::uint8_t> source);

    // Raise FormatError for text that is not padded Base64.
    static std::string ConvertToStr(std::string_view base64Str);
    static Encrypt::Bytes ConvertToBytes(std::string_view base64Str);

    // The text with every trailing "=" removed.
    static std::string Unpadded(std::string_view base64Str);
    // The text with "=" appended up to a multiple of four characters, which
    // restores what Unpadded removed.
    static std::string Padded(std::string_view base64Str);

private:
    static constexpr Encrypt::Utf8Encoding utf8Enc{};
};

}  // namespace VelderFramework::Representation::Base64
