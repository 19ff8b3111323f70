#pragma once

#include <map>
#include <optional>
#include <string>

namespace VelderFramework::AppManifest {

// A manifest's fields by name; a field without a value stays absent.
using ParamDict = std::map<std::string, std::optional<std::string>>;

}  // namespace VelderFramework::AppManifest
