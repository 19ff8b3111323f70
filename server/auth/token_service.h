#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "server/storage/database.h"

namespace game_server {

// Issues, checks and exchanges the devices' tokens.
//
// A boot opens a session and gives it its first token; a refresh trades a
// token the server knows (expired or not) for a new one of the same session
// and retires the old one, so a token works until it expires or is traded,
// whichever comes first. Only digests are stored: a copy of the database
// holds no usable token.
//
// The answer to a refresh can be lost after the trade was committed (a
// dropped connection, the app killed before it stored the new token); the
// device then holds only the retired token. So a retired token may be
// refreshed again for a grace period, and that repeat is answered with the
// same new token (it is derived from the old one with the server's refresh
// secret, never stored), as long as the new one has not been traded in turn.
class TokenService {
public:
    TokenService(Database& database, const platform::Clock& clock, double lifetimeSeconds,
                 double refreshGraceSeconds = 24 * 60 * 60);

    // A new session and its token.
    std::string Boot();
    // Absent when the token is unknown, or retired longer ago than the grace
    // period or its successor was traded too.
    std::optional<std::string> Refresh(std::string_view token);
    // The session of a known, unexpired token.
    std::optional<std::string> SessionOf(std::string_view token);
    void ExpireAll();

private:
    std::string issue(Connection& connection, std::string_view sessionId);
    void insert(Connection& connection, std::string_view token, std::string_view sessionId);

    Database& database_;
    const platform::Clock& clock_;
    platform::Ticks lifetime_;
    platform::Ticks grace_;
};

}  // namespace game_server
