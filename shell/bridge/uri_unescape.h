#pragma once

#include <string>
#include <string_view>

namespace mirlo {

// Standard URI unescaping of a percent-encoded field: each run of %XX
// sequences is read as UTF-8 bytes and every complete, valid UTF-8 character
// in it becomes that character. Everything else stays as written: a "%" not
// followed by two hexadecimal digits, and %XX sequences that do not form a
// valid character (a stray continuation byte, a truncated or overlong
// sequence, a surrogate). "+" is not a space.
std::string UnescapeUri(std::string_view text);

}  // namespace mirlo
