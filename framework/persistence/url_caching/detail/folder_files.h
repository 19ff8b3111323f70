#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace VelderFramework::detail::url_caching {

// True for a name the cache's naming can produce: Base64 with "/", "+" and
// "=" replaced by "_" leaves letters, digits and "_" only. A download's
// temporary file (the final name with ".part-" and a number) never is one.
bool IsCacheFileName(std::string_view name);

// Removes the files of `folder` that are not cache files: temporaries of a
// download that a crash or a kill interrupted. Never throws.
void RemoveTemporaries(const std::filesystem::path& folder);

// Removes every file of `folder` but `keep`; returns the names removed.
// Never throws.
std::vector<std::string> RemoveAllBut(const std::filesystem::path& folder, std::string_view keep);

}  // namespace VelderFramework::detail::url_caching
