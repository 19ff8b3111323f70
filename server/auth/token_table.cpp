/*
 * Keeps live tokens in one table and traded ones in another, where each retired digest points to
 * its successor's digest. Callers pass digests, as nothing is hashed here, and the connection is
 * theirs, so several calls can form one transaction.
 */
#include "server/auth/token_table.h"

namespace game_server {

void TokenTable::Insert(std::string_view digest, std::string_view sessionId, platform::Ticks issuedAt,
                        platform::Ticks expiresAt) {
    connection_.Prepare("INSERT INTO tokens (token_digest, session_id, issued_at, expires_at) VALUES (?, ?, ?, ?)")
        .Bind(1, digest)
        .Bind(2, sessionId)
        .Bind(3, issuedAt)
        .Bind(4, expiresAt)
        .Run();
}

std::optional<TokenTable::Row> TokenTable::Find(std::string_view digest) {
    auto query = connection_.Prepare("SELECT session_id, expires_at FROM tokens WHERE token_digest = ?");
    query.Bind(1, digest);
    if (!query.Step()) return std::nullopt;
    // Result columns count from 0, whereas bound parameters count from 1. Expired rows are
    // returned too, so the caller must compare the expiry.
    return Row{query.Text(0), query.Int(1)};
}

void TokenTable::Remove(std::string_view digest) {
    connection_.Prepare("DELETE FROM tokens WHERE token_digest = ?").Bind(1, digest).Run();
}

void TokenTable::Retire(std::string_view digest, std::string_view successorDigest, platform::Ticks at) {
    // Retiring a digest again overwrites its successor and time instead of failing on the
    // conflict.
    connection_
        .Prepare("INSERT INTO retired_tokens (token_digest, successor_digest, retired_at) VALUES (?, ?, ?) "
                 "ON CONFLICT (token_digest) DO UPDATE SET successor_digest = excluded.successor_digest, "
                 "retired_at = excluded.retired_at")
        .Bind(1, digest)
        .Bind(2, successorDigest)
        .Bind(3, at)
        .Run();
}

std::optional<std::string> TokenTable::SuccessorOf(std::string_view digest) {
    auto query = connection_.Prepare("SELECT successor_digest FROM retired_tokens WHERE token_digest = ?");
    query.Bind(1, digest);
    if (!query.Step()) return std::nullopt;
    return query.Text(0);
}

void TokenTable::ForgetRetiredBefore(platform::Ticks at) {
    // The bound is inclusive: for 90, a row retired at 90 goes and one at 91 stays.
    connection_.Prepare("DELETE FROM retired_tokens WHERE retired_at <= ?").Bind(1, at).Run();
}

// Zero lies before any present clock time, so expiry checks fail at once, yet the rows remain for
// Refresh to find.
void TokenTable::ExpireAll() { connection_.Exec("UPDATE tokens SET expires_at = 0"); }

}  // namespace game_server
