#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/framework_export.h"

namespace VelderFramework {

// The "resversion" header value: "identity:version" per list, joined by ",".

// Reads an announced value, keeping the item order. An item without ":", or
// with an empty identity, names no list and is skipped; the version is
// everything after the first ":" (so a version may itself hold ":"). Spaces
// are not trimmed: identities are compared exactly.
VELDER_FRAMEWORK_EXPORT std::vector<std::pair<std::string, std::string>> ReadResourceVersions(std::string_view value);

}  // namespace VelderFramework
