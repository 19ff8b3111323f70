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
// and forgets the old one, so a token works until it expires or is traded,
// whichever comes first. Only digests are stored: a copy of the database
// holds no usable token.
class TokenService {
public:
    TokenService(Database& database, const platform::Clock& clock, double lifetimeSeconds);

    // A new session and its token.
    std::string Boot();
    // Absent when the token is unknown.
    std::optional<std::string> Refresh(std::string_view token);
    // The session of a known, unexpired token.
    std::optional<std::string> SessionOf(std::string_view token);
    void ExpireAll();

private:
    std::string issue(Connection& connection, std::string_view sessionId);

    Database& database_;
    const platform::Clock& clock_;
    platform::Ticks lifetime_;
};

}  // namespace game_server
