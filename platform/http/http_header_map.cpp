/*
 * Compares header names after folding A-Z to lower case, once for ordering and once for equality.
 * Both use the same folding, so two names are equal exactly when neither sorts before the other.
 */
#include "platform/http/http_header_map.h"

#include <algorithm>

namespace platform {
namespace {

// Independent of the locale; bytes outside A-Z pass through unchanged.
char Lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace platform
