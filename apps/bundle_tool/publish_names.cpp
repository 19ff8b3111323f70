#include "apps/bundle_tool/publish_names.h"

namespace bundle_tool {

bool IsPublishName(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!alnum(name.front())) return false;
    for (const char c : name) {
        if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

std::string PublishNameProblem(std::string_view what, std::string_view name) {
    if (IsPublishName(name)) return {};
    return std::string(what) + " \"" + std::string(name) +
           "\" is not allowed: use 1 to 128 letters, digits, '.', '_' or '-', starting with a letter or digit";
}

}  // namespace bundle_tool
