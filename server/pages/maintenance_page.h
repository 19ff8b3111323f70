#pragma once

#include <string>

namespace game_server {

// The body every endpoint under maintenance answers with (status 599).
std::string MaintenancePage();

}  // namespace game_server
