#pragma once

#include <string_view>

#include "platform/platform_export.h"

namespace platform {

enum class HttpMethod { Get, Post, Put, Delete };

// The method's name on the wire: "GET", "POST", "PUT", "DELETE".
VELDER_PLATFORM_EXPORT std::string_view ToString(HttpMethod method);

}  // namespace platform
