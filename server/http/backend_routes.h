#pragma once

#include "server/http/web_server.h"

#include "server/backend/account_desk.h"

namespace game_server {

// The mobile backend's REST API under "/backend/v1/" (JSON in and out; the
// session key of a log-in goes in "X-Mirlo-Session"):
//   POST   login                      {"mail", "password"} -> user + "sessionKey"
//   POST   logout
//   GET    users/me                   -> user
//   DELETE users/<objectId>           the logged-in user only
//   POST   requestAuthenticationMail  {"mail"}: a sign-up link to the outbox
//   POST   requestPasswordReset       {"mail"}: a reset link to the outbox
//   POST   completeMailLink           {"code", "password", "userName"}
//   GET    mail_link?code=            the link's page for a person (a form
//                                     that posts back to mail_link)
void AddBackendRoutes(web::Server& http, AccountDesk& accounts);

inline constexpr const char* kSessionHeader = "X-Mirlo-Session";

}  // namespace game_server
