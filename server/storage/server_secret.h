#pragma once

#include <string>
#include <string_view>

#include "server/storage/connection.h"

namespace game_server {

// The server's own secret of the given purpose: 32 random bytes (as
// hexadecimal) made on first use and kept in the database, so what the
// server signed stays valid across restarts and a reset signs anew.
std::string ServerSecret(Connection& connection, std::string_view name);

}  // namespace game_server
