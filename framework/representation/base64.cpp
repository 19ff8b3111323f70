/*
 * Converts text and bytes to Base64 and back through the shared codec, turning a failed decode
 * into a FormatError; the padding helpers only count characters and never check the alphabet.
 */
#include "framework/representation/base64.h"

#include "framework/encrypt/detail/base64_codec.h"
#include "framework/encrypt/format_error.h"

namespace VelderFramework::Representation::Base64 {

std::string Base64::FromString(std::string_view source) {
    std::string storage;
    return Encrypt::detail::EncodeBase64(utf8Enc.View(source, storage));
}

std::string Base64::FromBytes(std::span<const std::uint8_t> source) {
    return Encrypt::detail::EncodeBase64(source);
}

std::string Base64::ConvertToStr(std::string_view base64Str) {
    return utf8Enc.GetString(ConvertToBytes(base64Str));
}

Encrypt::Bytes Base64::ConvertToBytes(std::string_view base64Str) {
    auto bytes = Encrypt::detail::DecodeBase64(base64Str);
    if (!bytes) throw FormatError("text is not valid Base64");
    return std::move(*bytes);
}

std::string Base64::Unpadded(std::string_view base64Str) {
    // Empty text or text of nothing but "=" has no last character to keep, so npos becomes length
    // 0.
    const auto end = base64Str.find_last_not_of('=');
    return std::string(base64Str.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

std::string Base64::Padded(std::string_view base64Str) {
    std::string out(base64Str);
    // The outer remainder keeps a whole length unchanged: 43 characters gain one "=", while 44
    // gain (4 - 0) % 4 = 0 rather than four.
    out.append((4 - out.size() % 4) % 4, '=');
    return out;
}

}  // namespace VelderFramework::Representation::Base64
