/*
 * Registers the GET routes for the game's HTML pages and their static assets. Each route wraps a
 * render function in a handler that sends its result as HTML with status 200. Pages that depend on
 * the player also get the request's cookies, and afterwards may set cookies naming the device or
 * the account, which later pages read back. The handlers hold references and views rather than
 * copies of the pages object and the asset data, so both must outlive the server's handling of
 * requests.
 */
#include "server/http/page_routes.h"

#include <functional>
#include <string>

#include "server/http/route_text.h"
#include "server/pages/account_pages.h"
#include "server/pages/bridge_assets.h"
#include "server/pages/notice_page.h"
#include "server/pages/player_cookies.h"

namespace game_server {

namespace {

using Render = std::function<std::string(const QueryParams&)>;
using PlayerRender = std::function<std::string(const QueryParams&, const PlayerCookies&)>;

// Which of the player's ids a page names for the pages after it.
enum class Keeps { Nothing, Device, Account, DeviceAndNoAccount };

// Writes the viewer id from the query into the cookies that `keeps` names. The id comes from the
// client, so it goes into a header only if IsViewerId accepts it. With a valid viewer, the log-in
// page sets the device cookie to it and also replaces the account cookie; without one, it replaces
// the account cookie alone. The home page without a valid viewer changes neither.
void KeepIds(const web::Request& request, web::Response& response, Keeps keeps) {
    const std::string viewer = request.get_param_value("opensocial_viewer_id");
    auto set = [&response](const char* name, const std::string& id) {
        response.headers.emplace("Set-Cookie", PlayerCookies::SetCookie(name, id));
    };
    // A page without a viewer (a log-in page after a failure) leaves the device's id as it was.
    if ((keeps == Keeps::Device || keeps == Keeps::DeviceAndNoAccount) && PlayerCookies::IsViewerId(viewer))
        set(PlayerCookies::kDevice, viewer);
    if (keeps == Keeps::Account && PlayerCookies::IsViewerId(viewer)) set(PlayerCookies::kAccount, viewer);
    // On the log-in page nobody is logged in.
    if (keeps == Keeps::DeviceAndNoAccount) set(PlayerCookies::kAccount, "");
}

void PlayerPage(web::Server& http, const char* relativePath, Keeps keeps, PlayerRender render) {
    http.Get(GameRoute(relativePath), [keeps, render = std::move(render)](const web::Request& request,
                                                                          web::Response& response) {
        // Parsed from the request, so the render sees the ids the browser sent, not those KeepIds
        // sets on this same answer; they count from the next request on.
        const auto cookies = PlayerCookies::Parse(request.get_header_value("Cookie"));
        SendHtml(response, 200, render(request.params, cookies));
        KeepIds(request, response, keeps);
    });
}

// For pages that need nothing but the query: cookies are neither read nor set.
void Page(web::Server& http, const char* relativePath, Render render) {
    http.Get(GameRoute(relativePath), [render = std::move(render)](const web::Request& request,
                                                                   web::Response& response) {
        SendHtml(response, 200, render(request.params));
    });
}

void Asset(web::Server& http, const char* relativePath, std::string_view text, const char* contentType) {
    // The handler keeps a view and a bare pointer, so the text and the content type must stay in
    // memory as long as the route. Each request gets its own copy of the text.
    http.Get(GameRoute(relativePath), [text, contentType](const web::Request&, web::Response& response) {
        response.set_content(std::string(text), contentType);
    });
}

}  // namespace

void AddPageRoutes(web::Server& http, GamePages& pages) {
    // The top and log-in pages name the device; the home page, once logged in, the account.
    PlayerPage(http, "native_app/na_top.php", Keeps::Device,
               [&pages](const QueryParams& q, const PlayerCookies&) { return pages.Top(q); });
    // Index gets both query and cookies, since the account cookie is set only after it has
    // rendered.
    PlayerPage(http, "index.php", Keeps::Account,
               [&pages](const QueryParams& q, const PlayerCookies& c) { return pages.Index(q, c); });
    // Reads the ids from the cookies but leaves them as they were.
    PlayerPage(http, "mypage/index.php", Keeps::Nothing,
               [&pages](const QueryParams& q, const PlayerCookies& c) { return pages.MyPage(q, c); });
    Page(http, "native_app/settings.php", [&pages](const QueryParams& q) { return pages.Settings(q); });
    PlayerPage(http, GamePages::kFinishPath, Keeps::Nothing,
               [&pages](const QueryParams& q, const PlayerCookies& c) { return pages.PurchaseFinish(q, c); });

    PlayerPage(http, "native_app/na_login.php", Keeps::DeviceAndNoAccount,
               [](const QueryParams& q, const PlayerCookies&) { return LoginPage(q); });
    // These page functions take just the query, so they serve as the render directly and need no
    // `pages`.
    Page(http, "native_app/na_signup.php", SignUpPage);
    Page(http, "native_app/na_signup_result.php", SignUpResultPage);
    Page(http, "native_app/na_reset_password.php", ResetPasswordPage);
    Page(http, "native_app/na_reset_password_result.php", ResetPasswordResultPage);
    Page(http, "native_app/na_reset_mailaddr.php", MailChangePage);
    Page(http, "native_app/na_reset_mailaddr_result.php", MailChangeResultPage);

    Page(http, "native_app/na_notice.php", NoticePage);

    // Assets share the pages' base path: this one answers at "/tq_mirlo/static/mirlo_bridge.js".
    Asset(http, "static/mirlo_bridge.js", BridgeScript(), "text/javascript; charset=utf-8");
    Asset(http, "static/notice_banner.png", NoticeBannerPng(), "image/png");
    Asset(http, "static/mirlo.css", StyleSheet(), "text/css; charset=utf-8");
}

}  // namespace game_server
