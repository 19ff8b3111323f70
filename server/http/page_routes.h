#pragma once

#include "server/http/web_server.h"

#include "server/pages/game_pages.h"

namespace game_server {

// Every page under "/tq_mirlo/", the pages' script library and style sheet.
void AddPageRoutes(web::Server& http, GamePages& pages);

}  // namespace game_server
