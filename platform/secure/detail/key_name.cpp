/*
 * Decides whether a string can serve as a key's file name, by its length, first character and a
 * fixed ASCII set.
 */
#include "platform/secure/detail/key_name.h"

#include <algorithm>
#include <cstddef>

namespace platform::detail::secure {

namespace {

constexpr std::size_t kMaxNameLength = 64;

bool isNameCharacter(char c) {
    // Explicit ranges keep the answer independent of the locale.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

}  // namespace

bool IsSimpleKeyName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), isNameCharacter);
}

}  // namespace platform::detail::secure
