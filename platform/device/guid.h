#pragma once

#include <string>

#include "platform/platform_export.h"

namespace platform {

// A new random (version 4) GUID in its 36-character hyphenated lower-case form.
VELDER_PLATFORM_EXPORT std::string NewGuid();

}  // namespace platform
