#pragma once

#include "server/http/web_server.h"

#include <filesystem>

namespace game_server {

// The asset-bundle host: GET "/bundles/<path>" answers the regular file at
// <path> below `directory`. A path with a NUL or another control character,
// an empty, "." or ".." segment, or one that resolves (through links) outside
// the directory is refused with 400 or 404: a decoded "%00" must not cut the
// name short and serve another file than the one asked for.
void AddBundleRoutes(web::Server& http, std::filesystem::path directory);

}  // namespace game_server
