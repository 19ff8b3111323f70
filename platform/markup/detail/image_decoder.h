#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/ui/bitmap.h"

namespace platform::markup::detail {

// Pictures larger than this (in either direction) are not decoded: a small
// hostile file could otherwise claim gigabytes of pixels.
inline constexpr int kMaxImageSide = 4096;

// Decodes a PNG or JPEG file (told apart by their signatures) into RGBA
// pixels; absent for anything else, for damaged data and for oversized pictures.
std::optional<Bitmap> DecodeImage(std::span<const std::uint8_t> data);

}  // namespace platform::markup::detail
