#pragma once

#include <cstdint>
#include <optional>

namespace testing_support {

// The peak resident memory of this process since the last reset, from the
// kernel's high-water mark (VmHWM), in bytes; absent where /proc has none.
std::optional<std::uint64_t> ResidentPeakBytes();
// The resident memory now (VmRSS), in bytes.
std::optional<std::uint64_t> ResidentBytes();
// Lowers the high-water mark to what is resident now, so that a peak read
// later belongs to what ran in between; false when the kernel refused.
bool ResetResidentPeak();

}  // namespace testing_support
