/*
 * Tests a field's name and value character by character without changing either. The two checks
 * are independent, so a field may be sent only when both pass.
 */
#include "platform/http/detail/header_field_rules.h"

#include <algorithm>

namespace platform::detail {
namespace {

bool IsTokenChar(unsigned char c) noexcept {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool IsValidFieldName(std::string_view name) noexcept {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

bool IsValidFieldValue(std::string_view value) noexcept {
    // The explicit length 3 keeps the NUL in the set; a view built from the bare literal would end
    // before it. An empty value passes.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace platform::detail
