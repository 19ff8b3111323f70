#pragma once

#include <filesystem>

namespace testing_support {

// The largest 16-bit sample magnitude in what SDL's "disk" audio driver
// wrote to `file` so far (0 for silence or no file).
int LoudestSample(const std::filesystem::path& file);

}  // namespace testing_support
