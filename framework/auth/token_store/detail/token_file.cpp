#include "framework/auth/token_store/detail/token_file.h"

#include <algorithm>
#include <cstddef>

namespace VelderFramework::detail::token_store {

namespace {
constexpr std::size_t kMagicSize = 4;
}

TokenFileKind ClassifyTokenFile(std::span<const std::uint8_t> content) {
    if (content.size() < kMagicSize ||
        !std::equal(kTokenFileHeader.begin(), kTokenFileHeader.begin() + kMagicSize, content.begin())) {
        return TokenFileKind::Plain;
    }
    if (content.size() < kTokenFileHeader.size() || content[kMagicSize] != kTokenFileVersion) {
        return TokenFileKind::UnknownVersion;
    }
    return TokenFileKind::Protected;
}

}  // namespace VelderFramework::detail::token_store
