#pragma once

#include <string>
#include <string_view>

namespace mirlo {

// The shell's query joining rule: `parameter` ("name=value") is appended
// with "&" when `url` already holds a "?" anywhere, else with "?". Nothing is
// percent-encoded.
std::string AppendQueryParameter(std::string url, std::string_view parameter);

}  // namespace mirlo
