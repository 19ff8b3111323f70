#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace VelderFramework::detail::token_store {

// Layout of a protected token file: "VLDT", a version byte, then the sealed
// token. The five header bytes are the sealed content's associated data.
inline constexpr std::uint8_t kTokenFileVersion = 1;
inline constexpr std::array<std::uint8_t, 5> kTokenFileHeader{'V', 'L', 'D', 'T', kTokenFileVersion};

enum class TokenFileKind {
    Plain,           // no magic, token text: written before the protection
    Protected,       // magic and the current version
    NewerVersion,    // magic with a later version: written by a later build
    UnknownVersion,  // magic with a version that never existed: damaged
    Unrecognised,    // no magic and not text: a protected file whose magic was damaged
};

// A file without the magic counts as a plain token only when it is
// well-formed UTF-8 free of control characters other than tab, CR and LF;
// sealed bytes behind a damaged magic practically never are.

TokenFileKind ClassifyTokenFile(std::span<const std::uint8_t> content);

}  // namespace VelderFramework::detail::token_store
