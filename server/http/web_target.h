#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/http/web_message.h"

namespace game_server::web {

// A request target split into its decoded path and query parameters.
struct Target {
    std::string path;
    Params query;
};

// Absent unless the target is a path from "/" (optionally with a query) whose
// decoded form has no NUL byte.
std::optional<Target> ParseTarget(std::string_view target);

// %XX escapes decoded (a broken escape stays as it is); with `plusIsSpace`,
// as in a query or form, "+" is a space.
std::string PercentDecode(std::string_view text, bool plusIsSpace);

// "a=1&b=&c" as {a:1, b:"", c:""}, decoded; also the shape of form bodies.
Params ParseQuery(std::string_view query);

}  // namespace game_server::web
