#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "server/backend/login_throttle.h"
#include "server/backend/mailbox_table.h"
#include "server/backend/password_hasher.h"
#include "server/backend/user_table.h"
#include "server/payment/api_answer.h"
#include "server/storage/database.h"

namespace game_server {

// The mobile backend's accounts: users with mail, password (as a salted slow
// hash), user name and object id; log-in sessions; sign-up and password-reset
// mails whose one-time links complete the step.
//
// Answers are JSON: a user is {"objectId", "userName", "mail"}, a log-in adds
// "sessionKey"; an error is {"code": status, "message": text}. Session keys
// and mail codes are random and kept only as digests.
class AccountDesk {
public:
    AccountDesk(Database& database, const platform::Clock& clock, int passwordRounds,
                LoginThrottleSettings throttle = {});

    // Where the links in sent mails point, e.g. "http://127.0.0.1:8080".
    void SetLinkBase(std::string linkBase) { linkBase_ = std::move(linkBase); }

    // Creates the user unless the mail address is taken.
    void EnsureUser(std::string_view mail, std::string_view password, std::string_view userName);

    // `address` is the client's IP address (empty when unknown). A mail
    // address nobody has costs the same password hashing as a real one, and
    // too many failures answer 429 with "Retry-After" until the wait is over.
    ApiAnswer LogIn(std::string_view mail, std::string_view password, std::string_view address = {});
    ApiAnswer LogOut(std::string_view sessionKey);
    ApiAnswer CurrentUser(std::string_view sessionKey);
    ApiAnswer DeleteUser(std::string_view sessionKey, std::string_view objectId);
    ApiAnswer RequestAuthenticationMail(std::string_view mail);
    ApiAnswer RequestPasswordReset(std::string_view mail);

    // For the link page: what an unused, fresh code is for.
    std::optional<MailPurpose> PurposeOf(std::string_view code);
    // Signs up (password and user name) or resets the password (user name ignored).
    ApiAnswer Complete(std::string_view code, std::string_view password, std::string_view userName);

    static constexpr const char* kLinkPath = "/backend/v1/mail_link";

private:
    std::optional<MailboxTable::Code> freshCode(Connection& c, std::string_view code);
    void sendLink(Connection& c, std::string_view mail, MailPurpose purpose);

    Database& database_;
    const platform::Clock& clock_;
    PasswordHasher hasher_;
    // Verified against for unknown mail addresses, so they take as long as known ones.
    std::string standInHash_;
    LoginThrottle throttle_;
    std::string linkBase_;
};

}  // namespace game_server
