#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "server/storage/connection.h"

namespace game_server {

struct BackendUser {
    std::string objectId;
    std::string mail;
    std::string userName;
    std::string passwordHash;
};

// The mobile backend's users and their log-in sessions (by key digest).
class UserTable {
public:
    explicit UserTable(Connection& connection) : connection_(connection) {}

    void Insert(const BackendUser& user, platform::Ticks at);
    std::optional<BackendUser> FindByMail(std::string_view mail);
    std::optional<BackendUser> FindById(std::string_view objectId);
    void SetPasswordHash(std::string_view objectId, std::string_view passwordHash);
    // Removes the user and every session of theirs.
    void Remove(std::string_view objectId);

    void InsertSession(std::string_view keyDigest, std::string_view objectId, platform::Ticks at);
    std::optional<std::string> SessionUser(std::string_view keyDigest);
    void RemoveSession(std::string_view keyDigest);

private:
    Connection& connection_;
};

}  // namespace game_server
