/*
 * Reads a raw sample file from start to end and returns its highest magnitude.
 */
#include "tests/support/display/disk_audio.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace testing_support {

int LoudestSample(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    int peak = 0;
    char pair[2];
    while (in.read(pair, 2)) {
        // Low byte first: bytes 0x00 0x80 give 0x8000, which is -32768; widening to int lets abs
        // return 32768.
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(pair[0]) |
                                                      (static_cast<std::uint8_t>(pair[1]) << 8));
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    return peak;
}

}  // namespace testing_support
