/*
 * Registers the GET routes of the game's pages and their static files. A page is rendered anew for
 * each request from its parameters, while an asset answers with the same bytes every time. The
 * routes keep references to what they serve, so `pages` and the asset data must live as long as
 * the server can call them.
 */
#include "server/http/page_routes.h"

#include <functional>
#include <string>

#include "server/http/route_text.h"
#include "server/pages/account_pages.h"
#include "server/pages/bridge_assets.h"
#include "server/pages/notice_page.h"

namespace game_server {

namespace {

using Render = std::function<std::string(const QueryParams&)>;

// The renderer is moved into the route and lives there. It returns just the text, so a page always
// answers 200.
void Page(web::Server& http, const char* relativePath, Render render) {
    http.Get(GameRoute(relativePath), [render = std::move(render)](const web::Request& request,
                                                                   web::Response& response) {
        SendHtml(response, 200, render(request.params));
    });
}

// The route holds a view, not a copy, so `text` and `contentType` must point to lasting storage;
// each response gets its own copy of the text.
void Asset(web::Server& http, const char* relativePath, std::string_view text, const char* contentType) {
    http.Get(GameRoute(relativePath), [text, contentType](const web::Request&, web::Response& response) {
        response.set_content(std::string(text), contentType);
    });
}

}  // namespace

void AddPageRoutes(web::Server& http, GamePages& pages) {
    // Handlers run on a pool, so several requests may be inside the one `pages` object at once.
    Page(http, "native_app/na_top.php", [&pages](const QueryParams& q) { return pages.Top(q); });
    Page(http, "index.php", [&pages](const QueryParams& q) { return pages.Index(q); });
    Page(http, "mypage/index.php", [&pages](const QueryParams& q) { return pages.MyPage(q); });
    Page(http, "native_app/settings.php", [&pages](const QueryParams& q) { return pages.Settings(q); });
    Page(http, GamePages::kFinishPath, [&pages](const QueryParams& q) { return pages.PurchaseFinish(q); });

    Page(http, "native_app/na_login.php", LoginPage);
    Page(http, "native_app/na_signup.php", SignUpPage);
    Page(http, "native_app/na_signup_result.php", SignUpResultPage);
    Page(http, "native_app/na_reset_password.php", ResetPasswordPage);
    Page(http, "native_app/na_reset_password_result.php", ResetPasswordResultPage);
    Page(http, "native_app/na_reset_mailaddr.php", MailChangePage);
    Page(http, "native_app/na_reset_mailaddr_result.php", MailChangeResultPage);

    Page(http, "native_app/na_notice.php", NoticePage);

    Asset(http, "static/mirlo_bridge.js", BridgeScript(), "text/javascript; charset=utf-8");
    Asset(http, "static/notice_banner.png", NoticeBannerPng(), "image/png");
    Asset(http, "static/mirlo.css", StyleSheet(), "text/css; charset=utf-8");
}

}  // namespace game_server
