#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

namespace VelderFramework::detail::files {

// Replaces the whole content of `target` so that a crash leaves either the old
// or the new content, never a torn file: the data goes to a hidden temporary
// file (name beginning with ".") in the same directory, is flushed to storage
// and then renamed over the target. An existing target keeps its permission
// bits. On failure the temporary file is removed, the target is untouched and
// std::filesystem::filesystem_error is thrown.
void ReplaceFileAtomically(const std::filesystem::path& target, std::span<const std::byte> data);

// True for the name of such a temporary file: "." + the target's name (cut
// short) + "." + 16 lower-case hex digits + ".tmp".
bool IsReplaceTemporaryName(std::string_view name);

}  // namespace VelderFramework::detail::files
