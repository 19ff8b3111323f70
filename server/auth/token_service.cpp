#include "server/auth/token_service.h"

#include "server/auth/session_table.h"
#include "server/auth/token_table.h"
#include "server/detail/secret_text.h"

namespace game_server {

namespace {
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kSessionBytes = 16;
}  // namespace

TokenService::TokenService(Database& database, const platform::Clock& clock, double lifetimeSeconds)
    : database_(database), clock_(clock), lifetime_(platform::SecondsToTicks(lifetimeSeconds)) {}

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
        const std::string digest = detail::Sha256Hex(token);
        const auto row = tokens.Find(digest);
        if (!row) return std::nullopt;
        tokens.Remove(digest);
        return issue(c, row->sessionId);
    });
}

std::optional<std::string> TokenService::SessionOf(std::string_view token) {
    return database_.Transaction([&](Connection& c) -> std::optional<std::string> {
        const auto row = TokenTable(c).Find(detail::Sha256Hex(token));
        if (!row || clock_.UtcNow() >= row->expiresAt) return std::nullopt;
        return row->sessionId;
    });
}

void TokenService::ExpireAll() {
    database_.Transaction([](Connection& c) { TokenTable(c).ExpireAll(); });
}

std::string TokenService::issue(Connection& connection, std::string_view sessionId) {
    std::string token = detail::RandomHex(kTokenBytes);
    const platform::Ticks now = clock_.UtcNow();
    TokenTable(connection).Insert(detail::Sha256Hex(token), sessionId, now, now + lifetime_);
    return token;
}

}  // namespace game_server
