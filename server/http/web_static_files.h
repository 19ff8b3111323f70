#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace game_server::web {

// The regular file that `relativePath` (decoded, "/"-separated) names below
// `directory`: a directory's "index.html", absent for a path with a ".."
// segment, a backslash or a NUL, or for nothing there.
std::optional<std::filesystem::path> FileBelow(const std::filesystem::path& directory, std::string_view relativePath);

// The Content-Type for a file's extension; "application/octet-stream" when unknown.
std::string ContentTypeOf(const std::filesystem::path& file);

}  // namespace game_server::web
