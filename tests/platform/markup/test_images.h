#pragma once

#include <cstdint>
#include <vector>

namespace markup_testing {

// Small real pictures made with the image libraries, for decoder and view tests.
std::vector<std::uint8_t> MakePng(int width, int height);
// A progressive JPEG keeps every coefficient of the picture while it is decoded.
std::vector<std::uint8_t> MakeJpeg(int width, int height, bool progressive = false);
// A PNG whose header claims the given size (with a valid header checksum)
// but that carries no picture data.
std::vector<std::uint8_t> PngHeaderOnly(std::uint32_t width, std::uint32_t height);

}  // namespace markup_testing
