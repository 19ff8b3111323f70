// A picture of an information page, from fetched bytes to pixels: any bytes
// either decode to a whole bitmap within the sides and the pixel budget
// given, or to nothing; never a crash, a jump over live objects or a read
// past the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/support/fuzz_check.h"
#include "platform/markup/detail/image_decoder.h"

namespace {

void Check(std::span<const std::uint8_t> data, std::uint64_t maxPixels) {
    const auto bitmap = platform::markup::detail::DecodeImage(data, maxPixels);
    if (!bitmap) return;
    FUZZ_CHECK(bitmap->width > 0 && bitmap->width <= platform::markup::detail::kMaxImageSide);
    FUZZ_CHECK(bitmap->height > 0 && bitmap->height <= platform::markup::detail::kMaxImageSide);
    const auto pixels = static_cast<std::uint64_t>(bitmap->width) * static_cast<std::uint64_t>(bitmap->height);
    FUZZ_CHECK(pixels <= maxPixels);
    FUZZ_CHECK(bitmap->rgba.size() == pixels * 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // A budget a page could still have left (kept small so that every input
    // decodes quickly), and one that the last byte picks, down to none.
    Check(bytes, std::uint64_t{1} << 20);
    Check(bytes, size == 0 ? 0 : std::uint64_t{data[size - 1]} * 4);
    return 0;
}
