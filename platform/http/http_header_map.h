#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/platform_export.h"

namespace platform {

// Orders header names without regard to ASCII case, so "ResVersion" and
// "resversion" are the same key.
struct VELDER_PLATFORM_EXPORT CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};

VELDER_PLATFORM_EXPORT bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept;

// A response's header fields by name, names compared without regard to case.
// A field that came more than once holds its values joined with ", ".
using HttpHeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

}  // namespace platform
