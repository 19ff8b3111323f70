/*
 * Binds the game API's paths to TokenService and PurchaseDesk. A request's "Authorization" value
 * is decoded first; boot compares it with the configured credential, refresh trades it for a new
 * token, and the payment handlers resolve it to a session before the desk is called. The handlers
 * hold references to both services, so these must outlive the server's use of the routes. The only
 * state kept here is the count of refresh answers still to be dropped.
 */
#include "server/http/api_routes.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "platform/log/log.h"
#include "server/detail/base64.h"
#include "server/detail/secret_text.h"
#include "server/http/route_text.h"

namespace game_server {

namespace {

// What "Authorization" carries, decoded; absent when missing or not Base64.
std::optional<std::string> AuthorizationBytes(const web::Request& request) {
    // A missing header and undecodable text look the same to callers, which refuse both without
    // asking the token service.
    if (!request.has_header("Authorization")) return std::nullopt;
    return detail::DecodeBase64(request.get_header_value("Authorization"));
}

void Unauthorized(web::Response& response) {
    Send(response, ApiAnswer::Text(401, "token is missing, unknown or expired"));
}

using SessionWork = std::function<ApiAnswer(const std::string& sessionId, const web::Request&)>;

// Wraps a payment action so that it runs only with a session found from the token. The action
// receives that session id as an argument and need not look at the token itself.
web::Server::Handler WithSession(TokenService& tokens, SessionWork work) {
    return [&tokens, work = std::move(work)](const web::Request& request, web::Response& response) {
        const auto token = AuthorizationBytes(request);
        // An absent token skips the lookup, so one check below covers a missing, malformed,
        // unknown or expired token.
        const auto session = token ? tokens.SessionOf(*token) : std::nullopt;
        if (!session) return Unauthorized(response);
        Send(response, work(*session, request));
    };
}

}  // namespace

void AddApiRoutes(web::Server& http, TokenService& tokens, PurchaseDesk& desk, std::string bootCredential,
                  int dropRefreshAnswers) {
    const web::Server::Handler boot = [&tokens, credential = std::move(bootCredential)](
                                              const web::Request& request, web::Response& response) {
        const auto presented = AuthorizationBytes(request);
        // The absence test must come first, as it guards the dereference. The comparison is on the
        // decoded bytes, so the configured credential is the plain text, not its Base64 form.
        if (!presented || !detail::SecretsEqual(*presented, credential)) {
            platform::Log::Warning("server: boot refused: wrong boot credential");
            return Send(response, ApiAnswer::Text(403, "boot credential refused"));
        }
        Send(response, ApiAnswer::Text(200, tokens.Boot()));
        platform::Log::Info("server: boot: new session and token issued");
    };
    // The same handler is registered for GET and POST; the shared pointer makes its copies count
    // down one total, and the atomic lets concurrent handlers do so without a lock.
    auto drops = std::make_shared<std::atomic<int>>(dropRefreshAnswers);
    const web::Server::Handler refresh = [&tokens, drops](const web::Request& request,
                                                              web::Response& response) {
        const auto token = AuthorizationBytes(request);
        // The exchange happens before the drop is decided, so a dropped answer still leaves the
        // token exchanged.
        const auto renewed = token ? tokens.Refresh(*token) : std::nullopt;
        if (!renewed) {
            platform::Log::Warning("server: refresh refused: unknown token");
            return Unauthorized(response);
        }
        platform::Log::Info("server: refresh: token exchanged");
        int left = drops->load();
        // A failed exchange reloads left, and the loop tries again until it takes one drop or
        // finds none. On success left keeps the value from before the decrement: with 1 remaining,
        // one of two racing requests leaves with 1 and drops its answer, the other sees 0 and
        // answers normally.
        while (left > 0 && !drops->compare_exchange_weak(left, left - 1)) {
        }
        if (left > 0) {
            // The trade is committed; the body never comes: the connection
            // closes after the status line, as when the network drops it.
            platform::Log::Warning("server: fault: refresh answer dropped after commit");
            response.set_content(*renewed, "text/plain");
            response.cutAfterHead = true;
            return;
        }
        Send(response, ApiAnswer::Text(200, *renewed));
    };
    // The client sends GET when it has no body to send, POST otherwise.
    http.Get(GameRoute("native_app/na_auth_boot.php"), boot);
    http.Post(GameRoute("native_app/na_auth_boot.php"), boot);
    http.Get(GameRoute("native_app/na_auth_refresh_token.php"), refresh);
    http.Post(GameRoute("native_app/na_auth_refresh_token.php"), refresh);

    http.Get(GameRoute("payment/na_purchase_ready.php"),
             WithSession(tokens, [&desk](const std::string& session, const web::Request& request) {
                 // Readiness takes the viewer id from a request parameter; the POST endpoints
                 // below pass their raw body on, so parsing it is the desk's task.
                 return desk.Ready(session, request.get_param_value("opensocial_viewer_id"));
             }));
    http.Post(GameRoute("payment/na_purchase_ticket.php"),
              WithSession(tokens, [&desk](const std::string& session, const web::Request& request) {
                  return desk.IssueTicket(session, request.body);
              }));
    http.Post(GameRoute("payment/na_purchase.php"),
              WithSession(tokens, [&desk](const std::string& session, const web::Request& request) {
                  return desk.AcceptPurchase(session, request.body);
              }));
    http.Post(GameRoute("payment/na_purchase_paid.php"),
              WithSession(tokens, [&desk](const std::string& session, const web::Request& request) {
                  return desk.AcceptPaid(session, request.body);
              }));
    http.Post(GameRoute("payment/na_purchase_cancel.php"),
              WithSession(tokens, [&desk](const std::string& session, const web::Request& request) {
                  return desk.RecordCancel(session, request.body);
              }));
}

}  // namespace game_server
