/*
 * Lists a cache folder and deletes from it, telling cache files from leftovers by the characters
 * of their names alone.
 */
#include "framework/persistence/url_caching/detail/folder_files.h"

#include <algorithm>
#include <system_error>

namespace VelderFramework::detail::url_caching {
namespace fs = std::filesystem;

namespace {

bool IsNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The names of the regular files directly in `folder`; empty when it is missing.
std::vector<std::string> FileNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing folder sets ec at once, so the loop body does not run; an error midway ends the
    // listing with the names found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError)) names.push_back(it->path().filename().string());
    }
    return names;
}

}  // namespace

bool IsCacheFileName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), IsNameCharacter);
}

void RemoveTemporaries(const fs::path& folder) {
    for (const std::string& name : FileNames(folder)) {
        std::error_code ignored;
        // A name such as "Ab_9.part-1" goes because of its "." and "-", while "Ab_9" stays. A
        // failed removal is skipped and the next name tried.
        if (!IsCacheFileName(name)) fs::remove(folder / name, ignored);
    }
}

std::vector<std::string> RemoveAllBut(const fs::path& folder, std::string_view keep) {
    std::vector<std::string> removed;
    for (std::string& name : FileNames(folder)) {
        std::error_code ec;
        // Only names really deleted are returned, because the caller drops the cached objects of
        // exactly those.
        if (name != keep && fs::remove(folder / name, ec)) removed.push_back(std::move(name));
    }
    return removed;
}

}  // namespace VelderFramework::detail::url_caching
