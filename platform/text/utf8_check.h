#pragma once

#include <string_view>

#include "platform/platform_export.h"

namespace platform {

// True for well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
VELDER_PLATFORM_EXPORT bool IsUtf8(std::string_view text);

}  // namespace platform
