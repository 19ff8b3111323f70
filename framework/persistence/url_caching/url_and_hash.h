#pragma once

#include <string>

#include "framework/framework_export.h"

namespace VelderFramework {

// The cache names of one URL version: the folder it lives in and the version
// part of its file name.
struct VELDER_FRAMEWORK_EXPORT UrlAndHash {
    std::string url;   // folder name
    std::string hash;  // version name

    bool operator==(const UrlAndHash&) const = default;
};

}  // namespace VelderFramework
