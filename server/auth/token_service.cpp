/*
 * Hands out random first tokens, trades old tokens for derived ones and finds the session behind a
 * token. Boot and Refresh each do their work in one transaction and pass its connection to the
 * helpers, so related rows change together. The tables see tokens only as SHA-256 digests, so a
 * presented token is hashed before it is looked up.
 */
#include "server/auth/token_service.h"

#include "server/auth/session_table.h"
#include "server/auth/token_table.h"
#include "server/detail/secret_text.h"
#include "server/storage/server_secret.h"

namespace game_server {

namespace {
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kSessionBytes = 16;
}  // namespace

TokenService::TokenService(Database& database, const platform::Clock& clock, double lifetimeSeconds,
                           double refreshGraceSeconds)
    : database_(database),
      clock_(clock),
      lifetime_(platform::SecondsToTicks(lifetimeSeconds)),
      grace_(platform::SecondsToTicks(refreshGraceSeconds)) {}

std::string TokenService::Boot() {
    return database_.Transaction([&](Connection& c) {
        const std::string sessionId = detail::RandomHex(kSessionBytes);
        SessionTable(c).Insert(sessionId, clock_.UtcNow());
        return issue(c, sessionId);
    });
}

std::optional<std::string> TokenService::Refresh(std::string_view token) {
    return database_.Transaction([&](Connection& c) -> std::optional<std::string> {
        TokenTable tokens(c);
        const platform::Ticks now = clock_.UtcNow();
        // Must run before SuccessorOf below: this deletion is what enforces the grace period,
        // since nothing later compares the retirement time.
        tokens.ForgetRetiredBefore(now - grace_);
        const std::string digest = detail::Sha256Hex(token);
        // Derived, so a repeat of this refresh can answer the same token.
        const std::string successor = detail::HmacSha256Hex(ServerSecret(c, "refresh"), token);
        const std::string successorDigest = detail::Sha256Hex(successor);
        if (const auto row = tokens.Find(digest)) {
            tokens.Remove(digest);
            tokens.Retire(digest, successorDigest, now);
            // The row found above holds its own copy of the session id, so it is still valid after
            // Remove.
            insert(c, successor, row->sessionId);
            return successor;
        }
        const auto retired = tokens.SuccessorOf(digest);
        // Trade A for B: repeating A yields B again while B is still in the table. Once B is
        // traded for C, the last test fails and A gets nothing. The digest comparison fails if the
        // secret no longer derives the successor that was recorded.
        if (!retired || !detail::SecretsEqual(*retired, successorDigest) || !tokens.Find(successorDigest)) {
            return std::nullopt;
        }
        return successor;
    });
}

std::optional<std::string> TokenService::SessionOf(std::string_view token) {
    // Every request asks: one statement, no transaction around it.
    return database_.Transaction(Database::Isolation::OneStatement, [&](Connection& c) -> std::optional<std::string> {
        const auto row = TokenTable(c).Find(detail::Sha256Hex(token));
        // The expiry instant itself is already too late: issued at tick 1000 with a lifetime of
        // 500, a token is refused from 1500 on.
        if (!row || clock_.UtcNow() >= row->expiresAt) return std::nullopt;
        return row->sessionId;
    });
}

void TokenService::ExpireAll() {
    database_.Transaction([](Connection& c) { TokenTable(c).ExpireAll(); });
}

std::string TokenService::issue(Connection& connection, std::string_view sessionId) {
    std::string token = detail::RandomHex(kTokenBytes);
    insert(connection, token, sessionId);
    return token;
}

void TokenService::insert(Connection& connection, std::string_view token, std::string_view sessionId) {
    const platform::Ticks now = clock_.UtcNow();
    TokenTable(connection).Insert(detail::Sha256Hex(token), sessionId, now, now + lifetime_);
}

}  // namespace game_server
