#pragma once

#include <string>

namespace game_server {

// One answer of a game API endpoint: status and a plain-text or JSON body.
struct ApiAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
    // Sent as "Retry-After" when above zero (a refusal that passes with time).
    int retryAfterSeconds = 0;

    static ApiAnswer Text(int status, std::string body) { return ApiAnswer{status, std::move(body)}; }
    static ApiAnswer Json(std::string body) { return ApiAnswer{200, std::move(body), "application/json"}; }
};

}  // namespace game_server
