#pragma once

#include <stdexcept>
#include <string>

#include "framework/framework_export.h"

namespace VelderFramework {

// Raised when the cipher cannot work: a key or vector of unsuitable length,
// a ciphertext that is not a whole number of blocks, or padding that does not
// check out (which is also what another key or vector produces).
class VELDER_FRAMEWORK_EXPORT CipherError : public std::runtime_error {
public:
    explicit CipherError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace VelderFramework
