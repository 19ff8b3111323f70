/*
 * Reads and writes users and their log-in sessions over a borrowed connection. No transaction is
 * opened here, so callers such as AccountDesk wrap the calls that must take effect together.
 * Sessions point to users by object id and are found by the digest of their key, which the caller
 * computes.
 */
#include "server/backend/user_table.h"

namespace game_server {

namespace {

// One reads these columns by position, so their order must match the fields of BackendUser. The
// trailing space lets a WHERE clause follow directly.
constexpr const char* kColumns = "SELECT object_id, mail, user_name, password_hash FROM users ";

// Reads at most one row; no row gives an empty result.
std::optional<BackendUser> One(Statement& query) {
    if (!query.Step()) return std::nullopt;
    return BackendUser{query.Text(0), query.Text(1), query.Text(2), query.Text(3)};
}

}  // namespace

void UserTable::Insert(const BackendUser& user, platform::Ticks at) {
    connection_
        .Prepare("INSERT INTO users (object_id, mail, user_name, password_hash, created_at) VALUES (?, ?, ?, ?, ?)")
        .Bind(1, user.objectId)
        .Bind(2, user.mail)
        .Bind(3, user.userName)
        .Bind(4, user.passwordHash)
        .Bind(5, at)
        .Run();
}

std::optional<BackendUser> UserTable::FindByMail(std::string_view mail) {
    auto query = connection_.Prepare(std::string(kColumns) + "WHERE mail = ?");
    query.Bind(1, mail);
    return One(query);
}

std::optional<BackendUser> UserTable::FindById(std::string_view objectId) {
    auto query = connection_.Prepare(std::string(kColumns) + "WHERE object_id = ?");
    query.Bind(1, objectId);
    return One(query);
}

// An unknown object id matches no row and changes nothing, without an error.
void UserTable::SetPasswordHash(std::string_view objectId, std::string_view passwordHash) {
    connection_.Prepare("UPDATE users SET password_hash = ? WHERE object_id = ?")
        .Bind(1, passwordHash)
        .Bind(2, objectId)
        .Run();
}

void UserTable::Remove(std::string_view objectId) {
    // Sessions go first, so that between the two statements no session points to a missing user.
    connection_.Prepare("DELETE FROM user_sessions WHERE object_id = ?").Bind(1, objectId).Run();
    connection_.Prepare("DELETE FROM users WHERE object_id = ?").Bind(1, objectId).Run();
}

void UserTable::InsertSession(std::string_view keyDigest, std::string_view objectId, platform::Ticks at) {
    connection_.Prepare("INSERT INTO user_sessions (key_digest, object_id, created_at) VALUES (?, ?, ?)")
        .Bind(1, keyDigest)
        .Bind(2, objectId)
        .Bind(3, at)
        .Run();
}

// Returns the object id alone. Whether that user still exists takes a FindById, as in CurrentUser.
std::optional<std::string> UserTable::SessionUser(std::string_view keyDigest) {
    auto query = connection_.Prepare("SELECT object_id FROM user_sessions WHERE key_digest = ?");
    query.Bind(1, keyDigest);
    if (!query.Step()) return std::nullopt;
    return query.Text(0);
}

void UserTable::RemoveSession(std::string_view keyDigest) {
    connection_.Prepare("DELETE FROM user_sessions WHERE key_digest = ?").Bind(1, keyDigest).Run();
}

}  // namespace game_server
