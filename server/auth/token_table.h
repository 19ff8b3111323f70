#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "server/storage/connection.h"

namespace game_server {

// The tokens table: each token by its digest, with its session and expiry;
// and the retired_tokens table of tokens traded by a refresh.
class TokenTable {
public:
    struct Row {
        std::string sessionId;
        platform::Ticks expiresAt = 0;
    };

    explicit TokenTable(Connection& connection) : connection_(connection) {}

    void Insert(std::string_view digest, std::string_view sessionId, platform::Ticks issuedAt,
                platform::Ticks expiresAt);
    std::optional<Row> Find(std::string_view digest);
    void Remove(std::string_view digest);
    // Retired tokens: the digest of a traded token and of what it was traded for.
    void Retire(std::string_view digest, std::string_view successorDigest, platform::Ticks at);
    std::optional<std::string> SuccessorOf(std::string_view digest);
    void ForgetRetiredBefore(platform::Ticks at);
    // Sets every expiry to the start of time: expired under any clock.
    void ExpireAll();

private:
    Connection& connection_;
};

}  // namespace game_server
