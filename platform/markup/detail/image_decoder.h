#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/ui/bitmap.h"

namespace platform::markup::detail {

// Pictures larger than this (in either direction) are not decoded: a small
// hostile file could otherwise claim gigabytes of pixels.
inline constexpr int kMaxImageSide = 4096;

// What the JPEG decoder may allocate for its own work beside the pixels (a
// progressive picture keeps all its coefficients); a picture that needs more
// is not decoded.
inline constexpr long kMaxJpegWorkBytes = 32L << 20;

// Decodes a PNG or JPEG file (told apart by their signatures) into RGBA
// pixels; absent for anything else, for damaged data, for pictures larger
// than kMaxImageSide and for pictures of more than `maxPixels` pixels. The
// size is read from the file's header and refused before any pixel memory
// is taken, so a small file that claims a huge picture costs nothing.
std::optional<Bitmap> DecodeImage(std::span<const std::uint8_t> data, std::uint64_t maxPixels);

}  // namespace platform::markup::detail
