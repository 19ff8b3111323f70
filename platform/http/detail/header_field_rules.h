#pragma once

#include <string_view>

namespace platform::detail {

// What may go on the wire as a request header field. A name is an HTTP token;
// a value holds no CR, LF or NUL, so no caller-supplied text (a token from a
// server, say) can end its line and start fields or a request of its own.
bool IsValidFieldName(std::string_view name) noexcept;
bool IsValidFieldValue(std::string_view value) noexcept;

}  // namespace platform::detail
