#pragma once

#include "server/http/web_server.h"

#include <string>
#include <string_view>

#include "server/payment/api_answer.h"

namespace game_server {

inline constexpr std::string_view kGameBase = "/tq_mirlo/";

// An exact route pattern for a literal path (the library's patterns are regular expressions).
std::string ExactRoute(std::string_view path);

// A route under the game's base for a path relative to it.
std::string GameRoute(std::string_view relativePath);

void Send(web::Response& response, const ApiAnswer& answer);
void SendHtml(web::Response& response, int status, const std::string& html);

}  // namespace game_server
