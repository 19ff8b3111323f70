/*
 * Answers the account requests of the backend with JSON: logging in and out, reading or deleting
 * the current user, and signing up or resetting a password by mailed link. Session keys and link
 * codes are random text handed to the client or put in a mail, then hashed again on return to find
 * their row. A link takes two steps: a request stores a code through sendLink, and Complete checks
 * it through freshCode and spends it. Password hashing in LogIn and Complete stays outside the
 * transactions because it is slow.
 */
#include "server/backend/account_desk.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "platform/log/log.h"
#include "server/detail/secret_text.h"

namespace game_server {

namespace {

constexpr std::size_t kObjectIdBytes = 8;
constexpr std::size_t kSessionKeyBytes = 32;
constexpr std::size_t kCodeBytes = 24;
constexpr double kCodeLifetimeSeconds = 24 * 60 * 60;
constexpr std::size_t kMaxMail = 254;
constexpr std::size_t kMaxPassword = 256;
constexpr std::size_t kMaxUserName = 64;

// Names come from forms too, where bytes need not be UTF-8: such bytes are replaced, never thrown on.
std::string Dump(const nlohmann::ordered_json& json) {
    // An indent of -1 writes everything on one line, and false leaves valid non-ASCII text as
    // UTF-8 instead of escaping it.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ApiAnswer Error(int status, std::string message) {
    nlohmann::ordered_json json;
    json["code"] = status;
    json["message"] = std::move(message);
    return ApiAnswer{status, Dump(json), "application/json"};
}

// The default is an explicit empty object because a default-constructed json value would be
// written as null.
ApiAnswer Ok(nlohmann::ordered_json json = nlohmann::ordered_json::object()) { return ApiAnswer::Json(Dump(json)); }

// Copies chosen fields only, so the password hash in BackendUser stays out of the answers.
nlohmann::ordered_json UserJson(const BackendUser& user) {
    nlohmann::ordered_json json;
    json["objectId"] = user.objectId;
    json["userName"] = user.userName;
    json["mail"] = user.mail;
    return json;
}

bool PlausibleMail(std::string_view mail) {
    if (mail.empty() || mail.size() > kMaxMail) return false;
    for (const char c : mail) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as control characters.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
    }
    const auto at = mail.find('@');
    // Needs exactly one @ with text on both sides: "a@b" passes, while "@b", "a@" and "a@b@c"
    // fail.
    return at != std::string_view::npos && at > 0 && at + 1 < mail.size() && mail.find('@', at + 1) == std::string_view::npos;
}

bool PlausiblePassword(std::string_view password) { return !password.empty() && password.size() <= kMaxPassword; }

}  // namespace

// Members are initialised in the order the header declares them, so hasher_ must stay declared
// before standInHash_, which is computed with it.
AccountDesk::AccountDesk(Database& database, const platform::Clock& clock, int passwordRounds,
                         LoginThrottleSettings throttle)
    : database_(database),
      clock_(clock),
      hasher_(passwordRounds),
      standInHash_(hasher_.Hash(detail::RandomHex(kSessionKeyBytes))),
      throttle_(clock, throttle) {}

// A user who already exists is left untouched, so calling this again with another password does
// not change the stored one. The mail and password are not checked for plausibility here; that is
// up to the caller.
void AccountDesk::EnsureUser(std::string_view mail, std::string_view password, std::string_view userName) {
    database_.Transaction([&](Connection& c) {
        UserTable users(c);
        if (users.FindByMail(mail)) return;
        users.Insert(BackendUser{detail::RandomHex(kObjectIdBytes), std::string(mail), std::string(userName),
                                 hasher_.Hash(password)},
                     clock_.UtcNow());
    });
}

ApiAnswer AccountDesk::LogIn(std::string_view mail, std::string_view password, std::string_view address) {
    // Asked before the user lookup and the hashing, so a refused attempt costs neither and is not
    // counted as a further failure.
    if (const auto wait = throttle_.WaitBeforeAttempt(mail, address)) {
        // Rounded up so that a client waiting the stated time does not come back early: 1.2
        // seconds left is reported as 2.
        const int seconds = static_cast<int>(std::ceil(*wait));
        platform::Log::Warning("server: backend log-in refused: too many failed log-ins, next in " +
                               std::to_string(seconds) + " s");
        auto answer = Error(429, "too many failed log-ins: try again in " + std::to_string(seconds) + " s");
        answer.retryAfterSeconds = seconds;
        return answer;
    }
    // The slow hash runs outside the database lock, so one log-in does not hold up every request.
    const auto user = database_.Transaction([&](Connection& c) { return UserTable(c).FindByMail(mail); });
    // Hashed whether the address is known or not: the time taken must not tell.
    const bool verified = hasher_.Verify(password, user ? user->passwordHash : standInHash_);
    // Both causes give the same answer and count as a failure, so the reply does not tell whether
    // the mail address exists. The test of user also guards the dereferences below.
    if (!user || !verified) {
        throttle_.Failed(mail, address);
        return Error(401, "mail address or password is wrong");
    }
    // Clears the count of this mail address only. Failures counted against the client's address
    // remain, so logging in to one account does not reset them.
    throttle_.Succeeded(mail);
    const std::string key = detail::RandomHex(kSessionKeyBytes);
    database_.Transaction([&](Connection& c) {
        UserTable(c).InsertSession(detail::Sha256Hex(key), user->objectId, clock_.UtcNow());
    });
    platform::Log::Info("server: backend user " + user->objectId + " logged in");
    auto json = UserJson(*user);
    // The answer is the only place the plain key goes; the table received its digest.
    json["sessionKey"] = key;
    return Ok(std::move(json));
}

ApiAnswer AccountDesk::LogOut(std::string_view sessionKey) {
    return database_.Transaction([&](Connection& c) {
        UserTable users(c);
        const std::string digest = detail::Sha256Hex(sessionKey);
        // Logging out twice with the same key therefore answers 401 the second time.
        if (!users.SessionUser(digest)) return Error(401, "not logged in");
        users.RemoveSession(digest);
        return Ok();
    });
}

ApiAnswer AccountDesk::CurrentUser(std::string_view sessionKey) {
    return database_.Transaction([&](Connection& c) {
        UserTable users(c);
        const auto objectId = users.SessionUser(detail::Sha256Hex(sessionKey));
        // A session whose user can no longer be found is treated like having no session at all.
        const auto user = objectId ? users.FindById(*objectId) : std::nullopt;
        if (!user) return Error(401, "not logged in");
        return Ok(UserJson(*user));
    });
}

ApiAnswer AccountDesk::DeleteUser(std::string_view sessionKey, std::string_view objectId) {
    return database_.Transaction([&](Connection& c) {
        UserTable users(c);
        const auto current = users.SessionUser(detail::Sha256Hex(sessionKey));
        if (!current) return Error(401, "not logged in");
        // The id in the request is only compared with the session's own user; it can never select
        // another account.
        if (*current != objectId) return Error(403, "only the logged-in user can be deleted");
        users.Remove(objectId);
        platform::Log::Info("server: backend user " + std::string(objectId) + " deleted");
        return Ok();
    });
}

ApiAnswer AccountDesk::RequestAuthenticationMail(std::string_view mail) {
    if (!PlausibleMail(mail)) return Error(400, "mail address is not valid");
    return database_.Transaction([&](Connection& c) {
        if (UserTable(c).FindByMail(mail)) return Error(409, "mail address is already registered");
        sendLink(c, mail, MailPurpose::SignUp);
        return Ok();
    });
}

ApiAnswer AccountDesk::RequestPasswordReset(std::string_view mail) {
    if (!PlausibleMail(mail)) return Error(400, "mail address is not valid");
    return database_.Transaction([&](Connection& c) {
        if (!UserTable(c).FindByMail(mail)) return Error(404, "no user has this mail address");
        sendLink(c, mail, MailPurpose::PasswordReset);
        return Ok();
    });
}

std::optional<MailPurpose> AccountDesk::PurposeOf(std::string_view code) {
    return database_.Transaction([&](Connection& c) -> std::optional<MailPurpose> {
        // Looking up the purpose does not mark the code as used, so the link page can be loaded
        // repeatedly before the form is sent.
        const auto found = freshCode(c, code);
        if (!found) return std::nullopt;
        return found->purpose;
    });
}

ApiAnswer AccountDesk::Complete(std::string_view code, std::string_view password, std::string_view userName) {
    // Form errors are answered before the code is touched, so a rejected password or name leaves
    // the link usable for another try.
    if (!PlausiblePassword(password)) return Error(400, "password must have 1 to 256 characters");
    if (userName.size() > kMaxUserName) return Error(400, "user name is too long");
    // Hashed before the code is known to be good, because inside the transaction the slow work
    // would hold up other requests.
    const std::string hash = hasher_.Hash(password);
    return database_.Transaction([&](Connection& c) {
        const auto found = freshCode(c, code);
        if (!found) return Error(404, "this link is unknown, used or too old");
        MailboxTable(c).MarkUsed(detail::Sha256Hex(code));
        UserTable users(c);
        const auto existing = users.FindByMail(found->mail);
        if (found->purpose == MailPurpose::SignUp) {
            // Checked again although RequestAuthenticationMail did so: with two sign-up mails sent
            // to one address, both links are fresh, and the second one completed must end here.
            if (existing) return Error(409, "mail address is already registered");
            // With no name given, the part before the @ is used: "ana@example" becomes "ana".
            const std::string name = userName.empty() ? found->mail.substr(0, found->mail.find('@')) : std::string(userName);
            BackendUser user{detail::RandomHex(kObjectIdBytes), found->mail, name, hash};
            users.Insert(user, clock_.UtcNow());
            platform::Log::Info("server: backend user " + user.objectId + " signed up");
            return Ok(UserJson(user));
        }
        if (!existing) return Error(404, "no user has this mail address");
        users.SetPasswordHash(existing->objectId, hash);
        // Ends every session of this user, so keys obtained with the old password stop working. No
        // new session is opened; the user logs in with the new password.
        c.Prepare("DELETE FROM user_sessions WHERE object_id = ?").Bind(1, existing->objectId).Run();
        platform::Log::Info("server: backend user " + existing->objectId + " reset the password");
        return Ok(UserJson(*existing));
    });
}

std::optional<MailboxTable::Code> AccountDesk::freshCode(Connection& c, std::string_view code) {
    if (code.empty()) return std::nullopt;
    auto found = MailboxTable(c).FindUnusedCode(detail::Sha256Hex(code));
    // The lifetime is 24 * 60 * 60 = 86400 seconds. A code exactly that old still passes; one tick
    // more and it is refused just like an unknown one.
    if (!found || clock_.UtcNow() - found->createdAt > platform::SecondsToTicks(kCodeLifetimeSeconds)) {
        return std::nullopt;
    }
    return found;
}

// Works on the caller's connection, so the code and the mail carrying it are written in the same
// transaction as the caller's check of the address.
void AccountDesk::sendLink(Connection& c, std::string_view mail, MailPurpose purpose) {
    const std::string code = detail::RandomHex(kCodeBytes);
    const platform::Ticks now = clock_.UtcNow();
    MailboxTable mailbox(c);
    mailbox.InsertCode(detail::Sha256Hex(code), mail, purpose, now);
    // SetLinkBase must have been called before, or the link starts with the bare path. The base
    // takes no trailing slash because kLinkPath begins with one, and the code needs no URL
    // escaping because it is hex.
    const std::string link = linkBase_ + kLinkPath + "?code=" + code;
    const bool signUp = purpose == MailPurpose::SignUp;
    mailbox.Send(OutboxMail{std::string(mail), signUp ? "Welcome to mirlo" : "Your mirlo password",
                            signUp ? "Open this link to finish signing up for mirlo:\n" + link + "\n"
                                   : "Open this link to choose a new mirlo password:\n" + link + "\n",
                            link},
                 now);
    // Logs the kind of mail but neither the recipient nor the link, since the link alone is enough
    // to complete the step.
    platform::Log::Info(std::string("server: ") + (signUp ? "sign-up" : "password-reset") + " mail written to outbox");
}

}  // namespace game_server
