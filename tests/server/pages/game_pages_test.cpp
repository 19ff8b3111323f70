/*
 * Fetches the game server's HTML pages over HTTP and checks their markup, their headers and what
 * they leave in the database. The fixture starts a server before a test, and most requests go
 * through one helper that checks the status and hands back the body. Other helpers open the
 * server's own storage beside it, to seed coins or to read wallets and payment rows without going
 * through a page. Payment tests follow one path: the shop page offers a payment id, the test cuts
 * it out of the markup, and the finish page is asked to confirm it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "server/payment/coin_ledger.h"
#include "server/storage/database.h"
#include "tests/server/support/server_test.h"

namespace {

using server_testing::ServerTest;
using testing::HasSubstr;
using testing::Not;

// The helpers use EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot
// stand in a function that returns one. After a failure they return an empty string and the test
// runs on.
class ServerPagesTest : public ServerTest {
protected:
    // A test may call StartServer again later; that restarts the server on what is already stored.
    void SetUp() override {
        ServerTest::SetUp();
        StartServer();
    }

    // Returns an empty body when no response came. An empty body satisfies a Not(HasSubstr(...))
    // check, so it is the failed expectation here that reports a lost request. A page that should
    // not exist is asked for with its own expectedStatus, such as 404.
    std::string Page(const std::string& relativePath, int expectedStatus = 200) {
        auto result = GameGet(relativePath);
        EXPECT_TRUE(result) << relativePath;
        if (!result) return {};
        EXPECT_EQ(result->status, expectedStatus) << relativePath;
        return result->body;
    }

    // Coins granted straight into the ledger, as a verified receipt grants them.
    void Grant(const std::string& transaction, const std::string& viewer, std::int64_t coins) {
        // KeepData matters: the running server uses the same storage, and what it and earlier
        // grants stored must still be there afterwards.
        game_server::Database database(settings_.Storage(), game_server::Database::Start::KeepData);
        database.Transaction([&](game_server::Connection& c) {
            // The product is the same whatever the number of coins, so a grant of 5 also shows up
            // on my page as 100_gold_coins. Use a new transaction name for a second grant, since
            // the ledger grants a transaction once.
            game_server::CoinLedger(c).GrantOnce({transaction, "", viewer, "100_gold_coins", coins}, 0);
        });
    }
    // Reads one viewer's wallet from the ledger. Pages can show the sum of two wallets, so a test
    // that cares where coins are kept must ask here.
    std::int64_t Wallet(const std::string& viewer) {
        game_server::Database database(settings_.Storage(), game_server::Database::Start::KeepData);
        return database.Transaction([&](game_server::Connection& c) { return game_server::CoinLedger(c).Balance(viewer); });
    }
    // An empty cookie still sends a Cookie header, just without a value.
    std::string PageWithCookie(const std::string& relativePath, const std::string& cookie) {
        auto result = GameGet(relativePath, {{"Cookie", cookie}});
        EXPECT_TRUE(result && result->status == 200) << relativePath;
        return result ? result->body : std::string();
    }
    // A payment id the shop offers for the product.
    std::string OfferedPayment(const std::string& product) {
        // The ids come from device-1's shop page, so a test that names another viewer on the
        // finish page would be using an id offered to device-1.
        const std::string index = Page("index.php?opensocial_viewer_id=device-1");
        std::smatch match;
        // The product goes into the pattern unescaped and must hold no regex characters. The match
        // keeps iterators into index, which is why the page is held in a named string. A product
        // that is not on sale has an empty data-arg2 and does not match.
        EXPECT_TRUE(std::regex_search(index, match, std::regex("data-arg1=\"" + product + "\" data-arg2=\"(pay_[0-9a-f]+)\"")));
        return match.empty() ? std::string() : std::string(match[1]);
    }

    std::int64_t PaymentRows() {
        game_server::Database database(settings_.Storage(), game_server::Database::Start::KeepData);
        return database.Transaction([](game_server::Connection& c) {
            auto count = c.Prepare("SELECT COUNT(*) FROM payments");
            // A count that yields no row gives -1, which no test can mistake for an empty table.
            return count.Step() ? count.Int(0) : -1;
        });
    }
};

TEST_F(ServerPagesTest, EveryPageIsHtmlWithTheBridgeScript) {
    // Form pages are listed without a viewer and the others with one, so the bridge script is
    // shown not to depend on a known viewer.
    const std::vector<std::string> pages = {
        "native_app/na_top.php?opensocial_viewer_id=device-1",
        "native_app/na_login.php?opensocial_viewer_id=device-1",
        "index.php?opensocial_viewer_id=device-1",
        "native_app/na_signup.php",
        "native_app/na_signup_result.php",
        "native_app/na_reset_password.php",
        "native_app/na_reset_password_result.php?opensocial_viewer_id=u1",
        "native_app/na_reset_mailaddr.php",
        "native_app/na_reset_mailaddr_result.php?opensocial_viewer_id=u1&nea=new@mirlo.test",
        "mypage/index.php?opensocial_viewer_id=device-1",
        "native_app/settings.php?opensocial_viewer_id=device-1",
        "payment/na_purchase_finish.php?pcsid=p&pid=100_gold_coins&payment_id=x&opensocial_viewer_id=device-1",
    };
    for (const auto& page : pages) {
        auto result = GameGet(page);
        ASSERT_TRUE(result) << page;
        EXPECT_EQ(result->status, 200) << page;
        EXPECT_THAT(result->get_header_value("Content-Type"), HasSubstr("text/html")) << page;
        // The script's path starts at the root. A relative one would resolve differently from
        // index.php than from pages under native_app/ or payment/.
        EXPECT_THAT(result->body, HasSubstr("<script src=\"/tq_mirlo/static/mirlo_bridge.js\"")) << page;
    }
}

TEST_F(ServerPagesTest, FormsPostTheirCommandsWithTheFieldsInOrder) {
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"native_app/na_login.php", R"(data-command="form_li" data-fields="mail password")"},
        {"native_app/na_signup.php", R"(data-command="form_su" data-fields="mail user_name")"},
        {"native_app/na_reset_password.php", R"(data-command="form_pwd" data-fields="mail")"},
        {"native_app/na_reset_mailaddr.php", R"(data-command="form_madr" data-fields="mail password new_mail")"},
    };
    // Command and fields are matched as one piece of markup, so swapping "mail password" to
    // "password mail" fails the test.
    for (const auto& [page, form] : forms) EXPECT_THAT(Page(page), HasSubstr(form)) << page;
}

TEST_F(ServerPagesTest, FailureNoticesFollowTheErrorCode) {
    // The code beside a page is one that page has a notice for.
    const std::vector<std::pair<std::string, std::string>> notices = {
        {"native_app/na_login.php", "3"},
        {"native_app/na_signup.php", "5"},
        {"native_app/na_reset_password.php", "8"},
        {"native_app/na_reset_mailaddr.php", "3"},
    };
    // Three requests per page: no code gives no notice, a known code gives one, and an unknown
    // code (99) is ignored rather than shown as a general error.
    for (const auto& [page, code] : notices) {
        EXPECT_THAT(Page(page), Not(HasSubstr("class=\"error\""))) << page;
        EXPECT_THAT(Page(page + "?ec=" + code), HasSubstr("class=\"error\"")) << page;
        EXPECT_THAT(Page(page + "?ec=99"), Not(HasSubstr("class=\"error\""))) << page;
    }
}

TEST_F(ServerPagesTest, TheTopPageOnlyAsksForTheMainScreen) {
    const std::string top = Page("native_app/na_top.php?opensocial_viewer_id=device-1");
    EXPECT_THAT(top, HasSubstr("data-command=\"se\""));
    // These two attributes are what the index page uses to report itself and its footer, so the
    // top page must carry neither.
    EXPECT_THAT(top, Not(HasSubstr("data-url-cur")));
    EXPECT_THAT(top, Not(HasSubstr("data-footer")));
}

TEST_F(ServerPagesTest, TheIndexPageReportsItselfAndSellsTheViewersProducts) {
    const std::string index = Page("index.php?opensocial_viewer_id=device-1&ea=a@mirlo.test&un=Ana");
    EXPECT_THAT(index, HasSubstr("<body data-url-cur data-footer=\"2:1,3:1,4:1\" data-bgm=\"bgm_main\">"));
    EXPECT_THAT(index, HasSubstr("Hello, <b>Ana</b> (a@mirlo.test)"));
    // Nothing has been granted in this test, so the balance is a plain 0 and not an empty element.
    EXPECT_THAT(index, HasSubstr("<span class=\"coins\" id=\"coins\">0</span>"));
    // The payment id differs between runs, so its form is matched instead: pay_ and exactly 48
    // lowercase hex digits. The finish path is percent-encoded, with %2F for its slash.
    const std::regex buy(
        R"re(data-command="purchase" data-arg1="100_gold_coins" data-arg2="pay_[0-9a-f]{48}" data-arg3="payment%2Fna_purchase_finish\.php">)re");
    EXPECT_TRUE(std::regex_search(index, buy));
    // A product that is not on sale stays visible, but its button is disabled and carries no
    // payment id.
    EXPECT_THAT(index, HasSubstr(R"(data-arg1="10000_gold_coins" data-arg2="" data-arg3="payment%2Fna_purchase_finish.php" disabled>)"));
    // The names are compared with their quotes, otherwise "se" would also be found at the start of
    // "set_sound".
    for (const char* command : {"\"se\"", "\"bgm\"", "\"set_sound\"", "\"redraw\"", "\"form_lo\""}) {
        EXPECT_THAT(index, HasSubstr(std::string("data-command=") + command));
    }
}

TEST_F(ServerPagesTest, CompactLayoutFollowsTheOlpmFlag) {
    EXPECT_THAT(Page("index.php?opensocial_viewer_id=d&olpm=1"), HasSubstr("<body class=\"olpm\""));
    // The word may appear nowhere in the page, not just outside the body's class.
    EXPECT_THAT(Page("index.php?opensocial_viewer_id=d"), Not(HasSubstr("olpm")));
}

TEST_F(ServerPagesTest, QueryValuesAreEscapedWhereverPagesShowThem) {
    // Percent-encoded, this is a script element followed by a double and a single quote, so it
    // tries both element text and quoted attributes.
    const std::string attack = "%3Cscript%3Ealert(1)%3C%2Fscript%3E%22%27";
    const std::vector<std::string> pages = {
        "index.php?opensocial_viewer_id=" + attack + "&ea=" + attack + "&un=" + attack,
        "native_app/na_reset_mailaddr_result.php?opensocial_viewer_id=" + attack + "&nea=" + attack,
        "native_app/na_login.php?opensocial_viewer_id=" + attack,
        "mypage/index.php?opensocial_viewer_id=" + attack,
        "payment/na_purchase_finish.php?pcsid=" + attack + "&pid=" + attack + "&payment_id=" + attack +
            "&opensocial_viewer_id=" + attack,
    };
    for (const auto& page : pages) {
        const std::string body = Page(page);
        // The pages load a script of their own, so the check looks for the start of the injected
        // one and not for a bare script tag.
        EXPECT_THAT(body, Not(HasSubstr("<script>alert"))) << page;
        // The value ends in the two quotes side by side. If a page escapes the double quote, the
        // raw pair cannot appear.
        EXPECT_THAT(body, Not(HasSubstr("\"'"))) << page;
    }
}

TEST_F(ServerPagesTest, TheFinishPageConfirmsOnlyAPaymentTheShopOffered) {
    const std::string index = Page("index.php?opensocial_viewer_id=device-1");
    std::smatch match;
    // The raw string needs its re delimiter because the pattern itself contains a closing
    // parenthesis followed by a quote.
    ASSERT_TRUE(std::regex_search(index, match, std::regex(R"re(data-arg1="1000_gold_coins" data-arg2="(pay_[0-9a-f]+)")re")));
    const std::string payment = match[1];
    // Ends at payment_id= so that a test id can be appended, followed by the viewer.
    const std::string finish = "payment/na_purchase_finish.php?pcsid=myPurchaseId_1&pid=1000_gold_coins&payment_id=";
    EXPECT_THAT(Page(finish + payment + "&opensocial_viewer_id=device-1"), HasSubstr("Thank you!"));
    EXPECT_THAT(Page(finish + "pay_unknown&opensocial_viewer_id=device-1"), HasSubstr("We do not know this payment."));
    // The id was offered for 1000_gold_coins; under the pid 100_gold_coins it must not be
    // confirmed.
    const std::string otherProduct = "payment/na_purchase_finish.php?pcsid=p&pid=100_gold_coins&payment_id=" + payment;
    EXPECT_THAT(Page(otherProduct), HasSubstr("We do not know this payment."));
    // Of the right form, but not minted by this server.
    std::string forged = payment;
    // Changes the last digit to one that surely differs: 0 becomes 1, and anything else, say a,
    // becomes 0. Length and alphabet stay right, so the form alone cannot give it away.
    forged.back() = forged.back() == '0' ? '1' : '0';
    EXPECT_THAT(Page(finish + forged + "&opensocial_viewer_id=device-1"), HasSubstr("We do not know this payment."));
    // Minted before a restart: still the server's own.
    StartServer();
    EXPECT_THAT(Page(finish + payment + "&opensocial_viewer_id=device-1"), HasSubstr("Thank you!"));
}

TEST_F(ServerPagesTest, TheFinishPageNamesTheProductAsTheShopShowsItAndWrapsLongIds) {
    const std::string payment = OfferedPayment("starter_pack");
    // 13 characters and 120 more make an unbroken id of 133, which the page must show in full.
    const std::string longId = "myPurchaseId_" + std::string(120, 'f');
    const std::string finish = Page("payment/na_purchase_finish.php?pcsid=" + longId + "&pid=starter_pack&payment_id=" +
                                    payment + "&opensocial_viewer_id=device-1");
    // The buyer reads the shop's text for the product, not its id.
    EXPECT_THAT(finish, HasSubstr("You bought <b id=\"product\">three hundred coins, once per player.</b>"));
    EXPECT_THAT(finish, Not(HasSubstr("<b>starter_pack</b>")));
    EXPECT_THAT(finish, HasSubstr("<p class=\"ids\" id=\"purchase\">Purchase " + longId + ", payment " + payment));
    // Ids have no spaces to break at: the card breaks them anywhere rather than letting them run off.
    auto style = GameGet("static/mirlo.css");
    ASSERT_TRUE(style);
    // The stylesheet is compared as text, so even a change of spacing in this rule fails the test.
    EXPECT_THAT(style->body, HasSubstr(".ids { overflow-wrap: anywhere; word-break: break-all; }"));
}

// Coins go to the device's id, the home page is the account's: the ids the
// web view's earlier pages named in cookies make both pages show the player
// one balance, while the wallets and grants stay as they were.
TEST_F(ServerPagesTest, TheHomeMyAndFinishPagesShowOneBalanceOfTheDeviceAndTheAccount) {
    Grant("txn-device", "device-1", 100);
    Grant("txn-account", "u1", 5);
    const std::string payment = OfferedPayment("100_gold_coins");
    // The finish page's viewer is the device, while the home page's is the account. That is why
    // the cases pair it with mirlo_account and the home page with mirlo_device.
    const std::string finish =
        "payment/na_purchase_finish.php?pcsid=p1&pid=100_gold_coins&payment_id=" + payment + "&opensocial_viewer_id=device-1";
    // The number is the device's share, not the total: 100 of the 105 coins shown.
    const std::string bothNote = "<p class=\"note\" id=\"coins-on-device\">100 of them bought on this device</p>";
    struct Case {
        std::string page, cookie, coins;
        bool note;
    };
    // The sum is the viewer's wallet plus that of the other id in the cookie: u1 with device-1
    // gives 5 + 100 = 105, and so does device-1 with u1. A cookie that names the viewer itself
    // must not count the wallet twice, so u1 with u1 stays 5 and not 10.
    const std::vector<Case> cases = {
        // The page's viewer alone, as before: no cookie, or one that names the viewer itself.
        {"index.php?opensocial_viewer_id=u1", "", "5", false},
        {"index.php?opensocial_viewer_id=u1", "mirlo_device=u1", "5", false},
        {finish, "", "100", false},
        {finish, "mirlo_account=device-1", "100", false},
        // Both ids: one balance on every page, with the device's part.
        {"index.php?opensocial_viewer_id=u1", "mirlo_device=device-1", "105", true},
        {"index.php?opensocial_viewer_id=u1", "other=1; mirlo_device=device-1; mirlo_account=u9", "105", true},
        {"mypage/index.php?opensocial_viewer_id=u1", "mirlo_device=device-1", "105", true},
        {finish, "mirlo_account=u1", "105", true},
        // A page without a viewer shows no one's coins, whatever the cookies say.
        {"index.php", "mirlo_device=device-1", "0", false},
        {"payment/na_purchase_finish.php?pcsid=p1&pid=100_gold_coins&payment_id=" + payment, "mirlo_account=u1", "0", false},
        // A cookie that is no id counts for nothing.
        {"index.php?opensocial_viewer_id=u1", "mirlo_device=device-1\"><script>", "5", false},
        {"index.php?opensocial_viewer_id=u1", "mirlo_device=" + std::string(200, 'a'), "5", false},
    };
    for (const auto& c : cases) {
        const std::string body = PageWithCookie(c.page, c.cookie);
        EXPECT_THAT(body, HasSubstr("<span class=\"coins\" id=\"coins\">" + c.coins + "</span>")) << c.page << " / " << c.cookie;
        if (c.note) {
            EXPECT_THAT(body, HasSubstr(bothNote)) << c.page << " / " << c.cookie;
        } else {
            // Looks for the note's id and not its full text, so a note with another number would
            // be caught too.
            EXPECT_THAT(body, Not(HasSubstr("coins-on-device"))) << c.page << " / " << c.cookie;
        }
    }
    // The finish page leads back to the account's home; my page lists the purchases of both.
    EXPECT_THAT(PageWithCookie(finish, "mirlo_account=u1"), HasSubstr("href=\"/tq_mirlo/index.php?opensocial_viewer_id=u1\""));
    EXPECT_THAT(PageWithCookie(finish, ""), HasSubstr("href=\"/tq_mirlo/index.php?opensocial_viewer_id=device-1\""));
    // Both grants carry the same product id, so the coin counts tell the two lines apart.
    const std::string my = PageWithCookie("mypage/index.php?opensocial_viewer_id=u1", "mirlo_device=device-1");
    EXPECT_THAT(my, HasSubstr("100_gold_coins: 5 coins"));
    EXPECT_THAT(my, HasSubstr("100_gold_coins: 100 coins"));
    // Only what the pages show adds up: each wallet holds what was granted to it.
    EXPECT_EQ(Wallet("device-1"), 100);
    EXPECT_EQ(Wallet("u1"), 5);
}

TEST_F(ServerPagesTest, TheTopLoginAndHomePagesNameThePlayersIdsInCookies) {
    const std::string device = "mirlo_device=device-1; Path=/tq_mirlo/; HttpOnly; SameSite=Lax";
    const std::string account = "mirlo_account=u1; Path=/tq_mirlo/; HttpOnly; SameSite=Lax";
    // An empty value with Max-Age=0 makes the browser drop the cookie.
    const std::string noAccount = "mirlo_account=; Path=/tq_mirlo/; HttpOnly; SameSite=Lax; Max-Age=0";
    // The login page forgets the account, even when it names no viewer. An id that carries ";
    // Domain=evil" sets no cookie at all, since it would otherwise add an attribute of its own to
    // the header. My page and settings set none.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"native_app/na_top.php?opensocial_viewer_id=device-1", {device}},
        {"native_app/na_login.php?opensocial_viewer_id=device-1", {device, noAccount}},
        {"native_app/na_login.php?ec=3", {noAccount}},
        {"index.php?opensocial_viewer_id=u1&ea=a@mirlo.test&un=", {account}},
        {"index.php?opensocial_viewer_id=u1%3B%20Domain%3Devil", {}},
        {"native_app/na_top.php", {}},
        {"mypage/index.php?opensocial_viewer_id=u1", {}},
        {"native_app/settings.php?opensocial_viewer_id=u1", {}},
    };
    for (const auto& [page, expected] : cases) {
        auto result = GameGet(page);
        ASSERT_TRUE(result) << page;
        std::vector<std::string> cookies;
        // The headers are a multimap, so two Set-Cookie lines arrive as two entries; a lookup by
        // name would return just one value.
        for (const auto& [name, value] : result->headers)
            if (name == "Set-Cookie") cookies.push_back(value);
        // The order of the cookies is left open, and an empty expected list means that the page
        // may set none.
        EXPECT_THAT(cookies, testing::UnorderedElementsAreArray(expected)) << page;
    }
}

TEST_F(ServerPagesTest, ShopPageViewsWriteNoRowsAndTheFinishPageWritesOne) {
    // Twenty viewers open the shop, device-1 among them, and device-1 then opens it again.
    for (int i = 0; i < 20; ++i) Page("index.php?opensocial_viewer_id=device-" + std::to_string(i));
    const std::string index = Page("index.php?opensocial_viewer_id=device-1");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(index, match, std::regex(R"re(data-arg1="100_gold_coins" data-arg2="(pay_[0-9a-f]+)")re")));
    const std::string payment = match[1];
    // The pages have offered payment ids by now, yet nothing is stored for them.
    EXPECT_EQ(PaymentRows(), 0);
    const std::string finish = "payment/na_purchase_finish.php?pcsid=myPurchaseId_2&pid=100_gold_coins&payment_id=";
    EXPECT_THAT(Page(finish + payment + "&opensocial_viewer_id=device-1"), HasSubstr("Thank you!"));
    EXPECT_THAT(Page(finish + payment + "&opensocial_viewer_id=device-1"), HasSubstr("Thank you!"));
    EXPECT_THAT(Page(finish + "pay_unknown&opensocial_viewer_id=device-1"), HasSubstr("We do not know this payment."));
    // Two finishes of one payment share a row and the unknown id adds none, so the count is 1 and
    // not 2 or 3.
    EXPECT_EQ(PaymentRows(), 1);
}

TEST_F(ServerPagesTest, TheScriptLibraryPostsPageMessagesThroughTheNativeChannelShim) {
    auto script = GameGet("static/mirlo_bridge.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_THAT(script->get_header_value("Content-Type"), HasSubstr("javascript"));
    // The script is read, not run: these pieces are looked for in its source, quotes included, so
    // renaming one there means changing it here.
    for (const char* piece : {"\"_|||_\"", "window.mirloNativeChannel", "handlers.mirlo.postMessage(text)", "\"url_cur\"",
                              "encodeURIComponent", "\"footer\"", "\"bgm\""}) {
        EXPECT_THAT(script->body, HasSubstr(piece));
    }
    auto style = GameGet("static/mirlo.css");
    ASSERT_TRUE(style);
    EXPECT_EQ(style->status, 200);
}

TEST_F(ServerPagesTest, UnknownPathsAreNotFound) {
    Page("no_such_page.php", 404);
    // The dot of a page name must match just a dot. Routes are regular expressions in the HTTP
    // library, where an unescaped dot would let the X through.
    Page("native_app/na_loginXphp", 404);
}

}  // namespace
