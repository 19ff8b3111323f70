/*
 * Builds the HTML of the account pages: log-in, sign-up, password reset and mail change, the last
 * three with a result page. Each page function starts from the same frame, adds its fragments in
 * reading order and returns the rendered text. The forms have no action; they carry a command name
 * and a list of their fields in data attributes. A failed attempt comes back to the form's page as
 * a code in the query, which brings up the notice.
 */
#include "server/pages/account_pages.h"

#include "server/detail/html_text.h"
#include "server/detail/url_text.h"
#include "server/pages/music.h"

namespace game_server {

namespace {

using detail::HtmlEscape;

// Gives the notice only when "ec" in the query equals the page's own code, and otherwise an empty
// string, so a page can add the result without a check. The query's value is compared but never
// printed; `text` goes in as it is and has to be valid HTML.
std::string ErrorNotice(const QueryParams& query, const char* code, const char* text) {
    if (QueryValue(query, "ec") != code) return {};
    return std::string("<p class=\"error\">") + text + "</p>\n";
}

// `name` becomes both the id, which ties the label to the input, and the field name, which has to
// appear in the form's data-fields. Nothing is escaped here, so the arguments should be fixed
// texts like those below.
std::string Input(const char* name, const char* label, const char* type, const char* autocomplete) {
    return std::string("<label for=\"") + name + "\">" + label + "</label><input id=\"" + name + "\" name=\"" + name +
           "\" type=\"" + type + "\" autocomplete=\"" + autocomplete + "\" required>\n";
}

// Carries the viewer id over to the next page. The "?" is added without looking, so `path` must
// not have a query yet. Encoding keeps a "&" or "#" in the id from ending the value: an id of
// "a&b" goes out as "a%26b".
std::string WithViewer(const std::string& path, const QueryParams& query) {
    const std::string viewer = QueryValue(query, "opensocial_viewer_id");
    if (viewer.empty()) return path;
    return path + "?opensocial_viewer_id=" + detail::PercentEncode(viewer);
}

// The address is escaped here, so callers pass it unescaped; escaping it before would do it twice.
// `text` is inserted as it is.
std::string Link(const std::string& href, const char* text) {
    return "<a href=\"" + HtmlEscape(href) + "\">" + text + "</a>";
}

constexpr const char* kLogin = "/tq_mirlo/native_app/na_login.php";

// What the account pages have in common is set here, so a change to the footers or the music
// reaches all of them.
PageFrame AccountFrame(std::string title) {
    PageFrame page(std::move(title));
    page.SetAllFooters(PageFrame::Footer::Disabled).SetMusic(kTitleMusic);
    return page;
}

}  // namespace

std::string LoginPage(const QueryParams& query) {
    auto page = AccountFrame("log in");
    // The codes belong to a page, not to the whole site: "3" has another text on the mail change
    // page.
    page.Add(ErrorNotice(query, "3", "Log-in failed. Check your mail address and password."));
    page.Add("<form class=\"card\" data-command=\"form_li\" data-fields=\"mail password\">\n<h2>Log in</h2>\n");
    // The mail address serves as the log-in name, hence "username": with "current-password" below,
    // a browser can fill in the saved pair.
    page.Add(Input("mail", "Mail address", "email", "username"));
    page.Add(Input("password", "Password", "password", "current-password"));
    page.Add("<button type=\"submit\">Log in</button>\n</form>\n<div class=\"card\">\n");
    page.Add(Link("/tq_mirlo/native_app/na_signup.php", "Sign up") + " | " +
             Link("/tq_mirlo/native_app/na_reset_password.php", "Forgot your password?") + " | " +
             Link("/tq_mirlo/native_app/na_reset_mailaddr.php", "Change your mail address") + "\n</div>\n");
    // Without a viewer id the link would lead to the game with no player named, so the card is
    // left out.
    if (!QueryValue(query, "opensocial_viewer_id").empty()) {
        page.Add("<div class=\"card\">" + Link(WithViewer("/tq_mirlo/index.php", query), "Play without an account") +
                 "</div>\n");
    }
    return page.Render();
}

std::string SignUpPage(const QueryParams& query) {
    auto page = AccountFrame("sign up");
    page.Add(ErrorNotice(query, "5", "Sign-up failed. Is the address right, or registered already?"));
    // No password is asked for here; the player chooses one through the link in the mail.
    page.Add("<form class=\"card\" data-command=\"form_su\" data-fields=\"mail user_name\">\n<h2>Sign up</h2>\n");
    page.Add(Input("mail", "Mail address", "email", "email"));
    page.Add(Input("user_name", "Player name", "text", "nickname"));
    page.Add("<button type=\"submit\">Send me the sign-up mail</button>\n</form>\n");
    page.Add("<div class=\"card\">" + Link(kLogin, "Back to log-in") + "</div>\n");
    return page.Render();
}

// Has the signature of the other pages, but its text does not depend on the query.
std::string SignUpResultPage(const QueryParams&) {
    auto page = AccountFrame("sign-up mail sent");
    page.Add("<div class=\"card\"><h2>Check your mail</h2><p>We sent you a mail. Open its link to choose your "
             "password, then log in.</p></div>\n");
    page.Add("<div class=\"card\">" + Link(kLogin, "Log in") + "</div>\n");
    return page.Render();
}

std::string ResetPasswordPage(const QueryParams& query) {
    auto page = AccountFrame("reset password");
    page.Add(ErrorNotice(query, "8", "We could not send the mail. Is this the address of your account?"));
    // The address is the only field, as the new password is chosen through the mailed link.
    page.Add("<form class=\"card\" data-command=\"form_pwd\" data-fields=\"mail\">\n<h2>Forgot your password?</h2>\n");
    page.Add(Input("mail", "Mail address", "email", "email"));
    page.Add("<button type=\"submit\">Send me a reset mail</button>\n</form>\n");
    page.Add("<div class=\"card\">" + Link(kLogin, "Back to log-in") + "</div>\n");
    return page.Render();
}

std::string ResetPasswordResultPage(const QueryParams& query) {
    auto page = AccountFrame("reset mail sent");
    page.Add("<div class=\"card\"><h2>Check your mail</h2><p>Open the link in the mail to choose a new password.</p>"
             "</div>\n");
    // Leads to the game instead of the log-in page, with the viewer id when the query has one and
    // as the plain path otherwise.
    page.Add("<div class=\"card\">" + Link(WithViewer("/tq_mirlo/index.php", query), "Back to the game") + "</div>\n");
    return page.Render();
}

std::string MailChangePage(const QueryParams& query) {
    auto page = AccountFrame("change mail address");
    page.Add(ErrorNotice(query, "3", "The change failed. Check your mail address and password."));
    // The names in data-fields are separated by spaces and match the three inputs below; a renamed
    // input has to change in both places.
    page.Add("<form class=\"card\" data-command=\"form_madr\" data-fields=\"mail password new_mail\">\n"
             "<h2>Change your mail address</h2>\n");
    // Marked "username" while the new address is marked "email", so a browser offers the saved
    // log-in for this field and not for the new one.
    page.Add(Input("mail", "Current mail address", "email", "username"));
    page.Add(Input("password", "Password", "password", "current-password"));
    page.Add(Input("new_mail", "New mail address", "email", "email"));
    page.Add("<button type=\"submit\">Change</button>\n</form>\n");
    page.Add("<div class=\"card\">" + Link(kLogin, "Back to log-in") + "</div>\n");
    return page.Render();
}

std::string MailChangeResultPage(const QueryParams& query) {
    auto page = AccountFrame("mail address changed");
    // The address shown comes from the query, so it is escaped: a "<" in it appears as text and
    // does not start a tag.
    page.Add("<div class=\"card\"><h2>Almost done</h2><p>We sent a mail to <b>" +
             HtmlEscape(QueryValue(query, "nea")) +
             "</b>. Open its link to sign up with the new address.</p></div>\n");
    page.Add("<div class=\"card\">" + Link(kLogin, "Log in") + "</div>\n");
    return page.Render();
}

}  // namespace game_server
