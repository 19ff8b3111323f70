/*
 * Sorts the content of a token file by its first bytes and, where the magic is absent, by whether
 * it reads as text. The sealed part of a protected file is not examined.
 */
#include "framework/auth/token_store/detail/token_file.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "framework/encrypt/utf8_encoding.h"

namespace VelderFramework::detail::token_store {

namespace {

constexpr std::size_t kMagicSize = 4;

bool isTokenText(std::span<const std::uint8_t> content) {
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    const bool noControls = std::none_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character without the cast.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f;
    });
    return noControls && Encrypt::Utf8Encoding::IsWellFormed(text);
}

}  // namespace

TokenFileKind ClassifyTokenFile(std::span<const std::uint8_t> content) {
    if (content.size() < kMagicSize ||
        !std::equal(kTokenFileHeader.begin(), kTokenFileHeader.begin() + kMagicSize, content.begin())) {
        return isTokenText(content) ? TokenFileKind::Plain : TokenFileKind::Unrecognised;
    }
    if (content.size() < kTokenFileHeader.size()) return TokenFileKind::UnknownVersion;
    // After the magic, version byte 2 gives NewerVersion and 0 gives UnknownVersion.
    if (content[kMagicSize] > kTokenFileVersion) return TokenFileKind::NewerVersion;
    if (content[kMagicSize] != kTokenFileVersion) return TokenFileKind::UnknownVersion;
    return TokenFileKind::Protected;
}

}  // namespace VelderFramework::detail::token_store
