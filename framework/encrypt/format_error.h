#pragma once

#include <stdexcept>
#include <string>

#include "framework/framework_export.h"

namespace VelderFramework {

// Raised when a text is not in the form it claims to be: Base64 with a wrong
// length, characters outside the alphabet or a misplaced "=", or a token body
// that does not read as its type.
class VELDER_FRAMEWORK_EXPORT FormatError : public std::runtime_error {
public:
    explicit FormatError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace VelderFramework
