#pragma once

#include "server/storage/connection.h"

namespace game_server {

// Creates every table the server keeps, when missing. Times are UTC ticks
// (100 ns since 0001-01-01), as the platform's clock counts them; secrets
// (tokens, session keys, mail codes) are kept only as SHA-256 digests.
void CreateSchema(Connection& connection);

}  // namespace game_server
