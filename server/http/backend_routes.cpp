/*
 * Translates HTTP requests into AccountDesk calls and writes the answers back, as JSON for the app
 * and as HTML for a person who follows a mailed link. Bodies are read leniently: a missing or
 * mistyped member becomes an empty string, and judging it is left to AccountDesk. The link page
 * takes two steps, a GET that shows a form carrying the code and a POST that hands it to the same
 * Complete call as the JSON route.
 */
#include "server/http/backend_routes.h"

#include <nlohmann/json.hpp>

#include <string>

#include "server/detail/html_text.h"
#include "server/http/route_text.h"
#include "server/pages/page_frame.h"

namespace game_server {

namespace {

// The string member `name` of a JSON object body, or empty.
std::string Member(const nlohmann::json& body, const char* name) {
    if (!body.is_object()) return {};
    const auto found = body.find(name);
    // The type check matters because get would throw on another type: a body of {"mail": 5} gives
    // an empty mail, not an exception.
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The `false` turns parse exceptions off, so malformed text comes back as a discarded value and is
// replaced by an empty object. Valid JSON that is no object, such as an array, passes through, and
// Member answers empty for it.
nlohmann::json JsonBody(const web::Request& request) {
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    return body.is_discarded() ? nlohmann::json::object() : body;
}

std::string SessionKey(const web::Request& request) { return request.get_header_value(kSessionHeader); }

std::string LinkForm(const std::string& code, MailPurpose purpose) {
    const bool signUp = purpose == MailPurpose::SignUp;
    PageFrame page(signUp ? "finish sign-up" : "new password", PageFrame::ReportPath::No);
    // The form posts to the path it was loaded from, with the code in a hidden field. The code
    // comes from the query string, so it is escaped before it enters the quoted attribute.
    page.Add(std::string("<form class=\"card\" method=\"post\" action=\"") + AccountDesk::kLinkPath + "\">\n<h2>" +
             (signUp ? "Finish signing up" : "Choose a new password") + "</h2>\n<input type=\"hidden\" name=\"code\" value=\"" +
             detail::HtmlEscape(code) + "\">\n");
    // Only a sign-up asks for a name; the form of a password reset posts no "user_name" at all.
    if (signUp) {
        page.Add("<label for=\"user_name\">Player name</label><input id=\"user_name\" name=\"user_name\" type=\"text\">\n");
    }
    // `required` is enforced by the browser alone, so the POST handler can still receive an empty
    // password.
    page.Add("<label for=\"password\">Password</label><input id=\"password\" name=\"password\" type=\"password\" "
             "autocomplete=\"new-password\" required>\n<button type=\"submit\">Done</button>\n</form>\n");
    return page.Render();
}

std::string LinkResult(const ApiAnswer& answer) {
    PageFrame page("mail link", PageFrame::ReportPath::No);
    if (answer.status == 200) {
        page.Add("<div class=\"card\"><h2>All set</h2><p>You can log in to mirlo now.</p></div>\n");
    } else {
        // An error's text is taken from the "message" member of its JSON. A body that does not
        // parse is no object, so Member yields an empty string and the page shows an empty error
        // paragraph.
        const auto json = nlohmann::json::parse(answer.body, nullptr, false);
        page.Add("<p class=\"error\">" + detail::HtmlEscape(Member(json, "message")) + "</p>\n");
    }
    return page.Render();
}

}  // namespace

void AddBackendRoutes(web::Server& http, AccountDesk& accounts) {
    http.Post(ExactRoute("/backend/v1/login"), [&accounts](const web::Request& request, web::Response& response) {
        const auto body = JsonBody(request);
        // The client address goes along because failed log-ins are counted per address as well as
        // per mail. Behind a proxy it is the proxy's, so its clients share one count.
        Send(response, accounts.LogIn(Member(body, "mail"), Member(body, "password"), request.remoteAddress));
    });
    http.Post(ExactRoute("/backend/v1/logout"), [&accounts](const web::Request& request, web::Response& response) {
        Send(response, accounts.LogOut(SessionKey(request)));
    });
    http.Get(ExactRoute("/backend/v1/users/me"), [&accounts](const web::Request& request, web::Response& response) {
        Send(response, accounts.CurrentUser(SessionKey(request)));
    });
    // The pattern admits 1 to 64 lower-case hex digits, so an id in capitals does not match. The
    // session key goes along with the id because users may delete only themselves.
    http.Delete(R"(/backend/v1/users/([0-9a-f]{1,64}))",
                [&accounts](const web::Request& request, web::Response& response) {
                    Send(response, accounts.DeleteUser(SessionKey(request), request.matches[1].str()));
                });
    http.Post(ExactRoute("/backend/v1/requestAuthenticationMail"),
              [&accounts](const web::Request& request, web::Response& response) {
                  Send(response, accounts.RequestAuthenticationMail(Member(JsonBody(request), "mail")));
              });
    http.Post(ExactRoute("/backend/v1/requestPasswordReset"),
              [&accounts](const web::Request& request, web::Response& response) {
                  Send(response, accounts.RequestPasswordReset(Member(JsonBody(request), "mail")));
              });
    http.Post(ExactRoute("/backend/v1/completeMailLink"),
              [&accounts](const web::Request& request, web::Response& response) {
                  const auto body = JsonBody(request);
                  Send(response,
                       accounts.Complete(Member(body, "code"), Member(body, "password"), Member(body, "userName")));
              });

    http.Get(ExactRoute(AccountDesk::kLinkPath), [&accounts](const web::Request& request, web::Response& response) {
        const std::string code = request.get_param_value("code");
        const auto purpose = accounts.PurposeOf(code);
        // Wraps the text as a JSON answer because LinkResult reads its message from there.
        if (!purpose) return SendHtml(response, 404, LinkResult(ApiAnswer{404, R"({"message":"this link is unknown, used or too old"})"}));
        SendHtml(response, 200, LinkForm(code, *purpose));
    });
    http.Post(ExactRoute(AccountDesk::kLinkPath), [&accounts](const web::Request& request, web::Response& response) {
        const auto answer = accounts.Complete(request.get_param_value("code"), request.get_param_value("password"),
                                              request.get_param_value("user_name"));
        // The page keeps the status Complete chose, so a failure is shown as HTML yet still
        // carries its error code.
        SendHtml(response, answer.status, LinkResult(answer));
    });
}

}  // namespace game_server
