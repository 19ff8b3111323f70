#pragma once

#include <filesystem>

namespace platform::detail::secure {

// Makes `directory` an owner-only (0700) directory of this user, creating it
// and its parents when missing and narrowing a wider mode of our own
// directory. False (logged) when it cannot be created or is not ours.
bool EnsureKeyDirectory(const std::filesystem::path& directory);

}  // namespace platform::detail::secure
