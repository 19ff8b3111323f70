#pragma once

#include "server/http/web_server.h"

#include <string>

#include "server/auth/token_service.h"
#include "server/payment/purchase_desk.h"

namespace game_server {

// The game API: "native_app/na_auth_boot.php" (boot credential in
// "Authorization"), "native_app/na_auth_refresh_token.php" (a known token,
// expired or not) and the five payment endpoints, which answer 401 unless
// "Authorization" carries a known, unexpired token. "Authorization" holds
// Base64 of the credential or token, nothing else.
//
// A wrong boot credential is answered 403, not 401: the client treats 401 as
// a token to refresh, which a device without a token cannot do.
//
// `dropRefreshAnswers` is a fault mode for tests: that many refreshes are
// committed and then their connection is closed after the status line.
void AddApiRoutes(web::Server& http, TokenService& tokens, PurchaseDesk& desk, std::string bootCredential,
                  int dropRefreshAnswers = 0);

}  // namespace game_server
