#include "server/pages/game_pages.h"

#include "server/detail/html_text.h"
#include "server/detail/url_text.h"
#include "server/pages/music.h"
#include "server/payment/coin_ledger.h"
#include "server/payment/payment_id.h"
#include "server/payment/payment_table.h"
#include "server/payment/product_table.h"
#include "server/storage/server_secret.h"

namespace game_server {

namespace {

using detail::HtmlEscape;

std::string Viewer(const QueryParams& query) { return QueryValue(query, "opensocial_viewer_id"); }

std::string IndexHref(const std::string& viewer) {
    return "/tq_mirlo/index.php?opensocial_viewer_id=" + detail::PercentEncode(viewer);
}

std::string Button(const std::string& label, const std::string& command, std::initializer_list<std::string> args = {},
                   bool enabled = true) {
    std::string html = "<button type=\"button\" data-command=\"" + HtmlEscape(command) + "\"";
    int n = 1;
    for (const auto& arg : args) html += " data-arg" + std::to_string(n++) + "=\"" + HtmlEscape(arg) + "\"";
    if (!enabled) html += " disabled";
    return html + ">" + HtmlEscape(label) + "</button>";
}

std::string CoinsCard(std::int64_t coins, std::optional<std::int64_t> onDevice = std::nullopt) {
    std::string html = "<div class=\"card\">Coins <span class=\"coins\" id=\"coins\">" + std::to_string(coins) + "</span>";
    if (onDevice && *onDevice > 0)
        html += "<p class=\"note\" id=\"coins-on-device\">" + std::to_string(*onDevice) +
                " of them bought on this device</p>";
    return html + "</div>\n";
}

// The player's other id from a cookie, when the page has a viewer and the cookie names another.
std::string OtherId(const std::string& cookie, const std::string& viewer) {
    return viewer.empty() || cookie.empty() || cookie == viewer ? std::string() : cookie;
}

std::string MusicButtons() {
    return Button("Music on", "set_sound", {"NA_BGM", "1"}) + Button("Music off", "set_sound", {"NA_BGM", "2"});
}

PageFrame GameFrame(std::string title, const QueryParams& query) {
    PageFrame page(std::move(title));
    page.SetAllFooters(PageFrame::Footer::Enabled).SetCompact(QueryValue(query, "olpm") == "1");
    return page;
}

}  // namespace

GamePages::GamePages(PurchaseDesk& desk, Database& database, const platform::Clock& clock)
    : desk_(desk),
      database_(database),
      clock_(clock),
      paymentSecret_(database.Transaction([](Connection& c) { return ServerSecret(c, "payment"); })) {}

std::string GamePages::Top(const QueryParams&) {
    // The top screen acts on "se" alone, so the top page reports nothing else.
    PageFrame page("top", PageFrame::ReportPath::No);
    page.Add("<div class=\"card\"><p>A small world of coins and music.</p></div>\n");
    page.Add("<button type=\"button\" class=\"start\" data-command=\"se\" data-arg1=\"start\">Tap to start</button>\n");
    return page.Render();
}

GamePages::PlayerCoins GamePages::coinsOf(const std::string& account, const std::string& device) {
    PlayerCoins coins;
    coins.bothIds = !account.empty() && !device.empty();
    coins.onDevice = device.empty() ? 0 : desk_.Balance(device);
    coins.total = coins.onDevice + (account.empty() ? 0 : desk_.Balance(account));
    return coins;
}

std::string GamePages::Index(const QueryParams& query, const PlayerCookies& cookies) {
    const std::string viewer = Viewer(query);
    const std::string userName = QueryValue(query, "un");
    const std::string mail = QueryValue(query, "ea");
    auto page = GameFrame("home", query);
    page.SetMusic(kMainMusic);
    page.Add("<div class=\"card\">Hello, <b>" + HtmlEscape(userName.empty() ? "player" : userName) + "</b>" +
             (mail.empty() ? std::string() : " (" + HtmlEscape(mail) + ")") + "</div>\n");
    const auto coins = coinsOf(viewer, OtherId(cookies.device, viewer));
    page.Add(CoinsCard(coins.total, coins.bothIds ? std::optional(coins.onDevice) : std::nullopt));

    page.Add("<div class=\"card\"><h2>Shop</h2>\n");
    for (const auto& offer : desk_.Offers(viewer)) {
        const bool canBuy = offer.available && !viewer.empty();
        // Minted, not stored: a page view writes nothing.
        const std::string paymentId = canBuy ? MintPaymentId(paymentSecret_, offer.product.productId) : std::string();
        page.Add("<div class=\"offer\"><span>" + HtmlEscape(offer.product.info) + "</span>" +
                 Button("Buy", "purchase",
                        {offer.product.productId, paymentId, detail::PercentEncode(kFinishPath)}, canBuy) +
                 "</div>\n");
    }
    page.Add("</div>\n<div class=\"card\">" + Button("Ring the bell", "se") + Button("Shop music", "bgm", {kShopMusic}) +
             Button("Main music", "bgm", {kMainMusic}) + MusicButtons() + Button("Refresh", "redraw") +
             Button("Log out", "form_lo") + "</div>\n");
    page.Add("<div class=\"card\"><a href=\"" + HtmlEscape("/tq_mirlo/mypage/index.php?opensocial_viewer_id=" +
                                                           detail::PercentEncode(viewer)) +
             "\">My page</a></div>\n");
    return page.Render();
}

std::string GamePages::MyPage(const QueryParams& query, const PlayerCookies& cookies) {
    const std::string viewer = Viewer(query);
    const std::string device = OtherId(cookies.device, viewer);
    auto page = GameFrame("my page", query);
    page.SetFooter(2, PageFrame::Footer::Disabled);
    const auto coins = coinsOf(viewer, device);
    page.Add(CoinsCard(coins.total, coins.bothIds ? std::optional(coins.onDevice) : std::nullopt));
    const auto grants = database_.Transaction([&](Connection& c) {
        CoinLedger ledger(c);
        auto all = ledger.GrantsOf(viewer);
        if (!device.empty())
            for (auto& grant : ledger.GrantsOf(device)) all.push_back(std::move(grant));
        return all;
    });
    page.Add("<div class=\"card\"><h2>Purchases</h2>\n");
    if (grants.empty()) page.Add("<p>None yet.</p>\n");
    for (const auto& grant : grants) {
        page.Add("<p>" + HtmlEscape(grant.productId) + ": " + std::to_string(grant.coins) + " coins</p>\n");
    }
    page.Add("</div>\n<div class=\"card\">" + Button("Back", "history_back") + "<a href=\"" +
             HtmlEscape(IndexHref(viewer)) + "\">Home</a></div>\n");
    return page.Render();
}

std::string GamePages::Settings(const QueryParams& query) {
    auto page = GameFrame("settings", query);
    page.SetFooter(4, PageFrame::Footer::Disabled);
    page.Add("<div class=\"card\"><h2>Sound</h2>" + MusicButtons() + Button("Test sound", "se") + "</div>\n");
    page.Add("<div class=\"card\"><h2>Account</h2><a href=\"/tq_mirlo/native_app/na_reset_mailaddr.php\">Change your "
             "mail address</a><br>" + Button("Log out", "form_lo") + "</div>\n");
    page.Add("<div class=\"card\">" + Button("Back", "history_back") + "</div>\n");
    return page.Render();
}

std::string GamePages::PurchaseFinish(const QueryParams& query, const PlayerCookies& cookies) {
    const std::string viewer = Viewer(query);
    const std::string purchaseId = QueryValue(query, "pcsid");
    const std::string productId = QueryValue(query, "pid");
    const std::string paymentId = QueryValue(query, "payment_id");
    std::optional<Product> product;
    const bool known = database_.Transaction([&](Connection& c) {
        product = ProductTable(c).Find(productId);
        PaymentTable payments(c);
        if (!payments.Find(paymentId) && IsMintedPaymentId(paymentSecret_, paymentId, productId)) {
            payments.Record(paymentId, viewer, productId, clock_.UtcNow());
        }
        const auto payment = payments.Find(paymentId);
        if (!payment || payment->productId != productId) return false;
        if (!purchaseId.empty()) payments.Finish(paymentId, purchaseId);
        return true;
    });
    auto page = GameFrame("thank you", query);
    page.SetMusic(kMainMusic);
    if (known) {
        // The product as the shop showed it; its id only for a product no longer in the table.
        const std::string bought = product ? product->info : productId;
        page.Add("<div class=\"card\"><h2>Thank you!</h2><p>You bought <b id=\"product\">" + HtmlEscape(bought) +
                 "</b></p><p class=\"ids\" id=\"purchase\">Purchase " + HtmlEscape(purchaseId) + ", payment " +
                 HtmlEscape(paymentId) + "</p></div>\n");
    } else {
        page.Add("<p class=\"error\">We do not know this payment.</p>\n");
    }
    // The page's viewer is the device the coins went to; the account the player is logged in as adds its own.
    const std::string account = OtherId(cookies.account, viewer);
    const auto coins = coinsOf(account, viewer);
    page.Add(CoinsCard(coins.total, coins.bothIds ? std::optional(coins.onDevice) : std::nullopt));
    page.Add("<div class=\"card\"><a href=\"" + HtmlEscape(IndexHref(account.empty() ? viewer : account)) +
             "\">Back to the game</a></div>\n");
    return page.Render();
}

}  // namespace game_server
