#pragma once

#include <string_view>

namespace platform {

enum class HttpMethod { Get, Post, Put, Delete };

// The method's name on the wire: "GET", "POST", "PUT", "DELETE".
std::string_view ToString(HttpMethod method);

}  // namespace platform
