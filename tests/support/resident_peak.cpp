/*
 * Reads this process's memory figures from Linux's /proc/self/status and resets the kernel's peak
 * through /proc/self/clear_refs.
 */
#include "tests/support/resident_peak.h"

#include <fstream>
#include <string>

namespace testing_support {
namespace {

std::optional<std::uint64_t> StatusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with(name + ":")) continue;
        try {
            // stoull skips the leading blanks and stops at the unit: "VmRSS:   2048 kB" gives
            // 2097152.
            return std::stoull(line.substr(name.size() + 1)) * 1024;  // "kB"
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> ResidentPeakBytes() { return StatusField("VmHWM"); }

std::optional<std::uint64_t> ResidentBytes() { return StatusField("VmRSS"); }

bool ResetResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // resets the peak resident set size to the current one
    // Forces the write out now, so the stream's state shows whether the kernel took it.
    clear.flush();
    return static_cast<bool>(clear);
}

}  // namespace testing_support
