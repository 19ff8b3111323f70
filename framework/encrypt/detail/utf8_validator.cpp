/*
 * Hands the bytes straight to simdjson's validator and keeps no state between calls.
 */
#include "framework/encrypt/detail/utf8_validator.h"

#include <simdjson.h>

namespace VelderFramework::Encrypt::detail {

bool IsValidUtf8(const char* data, std::size_t size) noexcept { return simdjson::validate_utf8(data, size); }

}  // namespace VelderFramework::Encrypt::detail
