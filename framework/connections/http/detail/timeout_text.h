#pragma once

#include <string>

namespace VelderFramework::detail {

// A time-out in seconds as the shortest text that reads back as the same
// double, without an exponent in the usual range: 5.0 -> "5", 0.5 -> "0.5".
std::string TimeoutText(double seconds);

}  // namespace VelderFramework::detail
