#pragma once

#include <string_view>

namespace VelderFramework::detail::files {

// True when `name` stays below the directory it is joined to: not absolute and
// without a ".." component. Names can come from the network (list identities
// become file names), so this is checked before any path is built.
bool IsContainedName(std::string_view name);

}  // namespace VelderFramework::detail::files
