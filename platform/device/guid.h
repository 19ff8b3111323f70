#pragma once

#include <string>

namespace platform {

// A new random (version 4) GUID in its 36-character hyphenated lower-case form.
std::string NewGuid();

}  // namespace platform
