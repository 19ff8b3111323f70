/*
 * Converts between bytes and padded Base64 on top of OpenSSL's block functions. DecodeBase64
 * checks the text before decoding, drops the padding bytes afterwards and ends by comparing with
 * what EncodeBase64 makes of the result.
 */
#include "platform/store/detail/base64_text.h"

#include <algorithm>
#include <openssl/evp.h>

namespace platform::store::detail {

namespace {

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
    // Four characters for each started group of three: 4 bytes give 4 * ((4 + 2) / 3) = 8. The NUL
    // that EVP_EncodeBlock appends lands on the string's own terminator.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(std::max(written, 0)));
    return text;
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
    if (text.size() % 4 != 0 || text.size() > (1u << 20)) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    const std::string_view body = text.substr(0, text.size() - padding);
    // Checked here because EVP_DecodeBlock itself tolerates blanks around the text.
    if (!std::all_of(body.begin(), body.end(), IsBase64Char)) return std::nullopt;
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (decoded < 0 || static_cast<std::size_t>(decoded) < padding) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" yields 3, and taking off 2 leaves the
    // one real byte.
    bytes.resize(static_cast<std::size_t>(decoded) - padding);
    // Canonical form only: re-encoding must give the same text.
    if (EncodeBase64(bytes) != text) return std::nullopt;
    return bytes;
}

}  // namespace platform::store::detail
