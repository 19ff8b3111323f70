/*
 * Judges a name by its text alone, component by component: "a/../b" is refused although it would
 * stay inside.
 */
#include "framework/persistence/files/detail/name_rules.h"

#include <filesystem>

namespace VelderFramework::detail::files {

bool IsContainedName(std::string_view name) {
    const std::filesystem::path path(name);
    if (path.has_root_path()) return false;
    for (const auto& part : path) {
        if (part == "..") return false;
    }
    return true;
}

}  // namespace VelderFramework::detail::files
