// The platform's preference file (a string map in bytes): any bytes are
// refused or give a map that encodes back to exactly them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/support/fuzz_check.h"
#include "platform/preferences/detail/string_map_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto map = platform::detail::DecodeStringMap(std::span(data, size));
    if (!map) return 0;
    const auto bytes = platform::detail::EncodeStringMap(*map);
    FUZZ_CHECK(bytes.size() == size && std::equal(bytes.begin(), bytes.end(), data));
    return 0;
}
