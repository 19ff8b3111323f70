#pragma once

#include <string>

namespace VelderFramework {

// The cache names of one URL version: the folder it lives in and the version
// part of its file name.
struct UrlAndHash {
    std::string url;   // folder name
    std::string hash;  // version name

    bool operator==(const UrlAndHash&) const = default;
};

}  // namespace VelderFramework
