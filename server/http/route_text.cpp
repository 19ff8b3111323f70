/*
 * Builds route patterns from literal paths and copies finished answers into the web response.
 */
#include "server/http/route_text.h"

namespace game_server {

std::string ExactRoute(std::string_view path) {
    std::string pattern;
    for (const char c : path) {
        // Turns "index.php" into "index\.php"; unescaped, the dot would match any character, so
        // "indexXphp" would reach the page too.
        if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

std::string GameRoute(std::string_view relativePath) { return ExactRoute(std::string(kGameBase) + std::string(relativePath)); }

void Send(web::Response& response, const ApiAnswer& answer) {
    response.status = answer.status;
    response.set_content(answer.body, answer.contentType.c_str());
    // Zero or less means there is no wait to announce, so the header is left out.
    if (answer.retryAfterSeconds > 0) response.set_header("Retry-After", std::to_string(answer.retryAfterSeconds));
}

void SendHtml(web::Response& response, int status, const std::string& html) {
    response.status = status;
    response.set_content(html, "text/html; charset=utf-8");
}

}  // namespace game_server
