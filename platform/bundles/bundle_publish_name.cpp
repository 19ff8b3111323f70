/*
 * Accepts a name by its length, first character and remaining characters.
 */
#include "platform/bundles/bundle_publish_name.h"

namespace platform {

bool IsBundlePublishName(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    // The empty check above makes front() valid; this refuses "..", for example.
    if (!alnum(name.front())) return false;
    for (const char c : name) {
        if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

}  // namespace platform
