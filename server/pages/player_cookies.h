#pragma once

#include <string>
#include <string_view>

namespace game_server {

// The two ids a player goes by, carried between the pages of one web view in
// cookies: the device's (the top and log-in pages name it) and the
// account's (the home page names it once the player logged in). Purchases
// are granted to the device's id and the home page shows the account's, so a
// page that knows only one of them learns the other here and shows the
// player one balance. A cookie is no proof of anything: it only says which
// wallet this web view showed before, which the page's own query says as
// little about.
struct PlayerCookies {
    static constexpr const char* kDevice = "mirlo_device";
    static constexpr const char* kAccount = "mirlo_account";

    std::string device;   // empty when absent or not an id
    std::string account;  // empty when absent or not an id

    // From a request's "Cookie" field; a value that is no viewer id (too long,
    // other characters) counts as absent.
    static PlayerCookies Parse(std::string_view cookieHeader);
    // A "Set-Cookie" value that keeps `id` under `name` for the web view's
    // session (the game's pages only, not for scripts), or ends it when `id` is empty.
    static std::string SetCookie(const char* name, std::string_view id);
    static bool IsViewerId(std::string_view id);
};

}  // namespace game_server
