/*
 * Formats a time-out with std::to_chars, choosing fixed or scientific notation by magnitude.
 */
#include "framework/connections/http/detail/timeout_text.h"

#include <charconv>
#include <cmath>

namespace VelderFramework::detail {

std::string TimeoutText(double seconds) {
    char buffer[64];
    // The sign must not affect the choice: -5.0 gives "-5". At 2e15 the exponent form gives
    // "2e+15".
    const double magnitude = std::fabs(seconds);
    // Plain digits for ordinary magnitudes, an exponent only for extreme ones.
    const auto format = (magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e15)) ? std::chars_format::fixed
                                                                                      : std::chars_format::scientific;
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, format);
    if (error != std::errc{}) return std::to_string(seconds);
    // to_chars writes no terminating zero, so end marks the length.
    return std::string(buffer, end);
}

}  // namespace VelderFramework::detail
