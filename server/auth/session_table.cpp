/*
 * Reads and writes session rows through the caller's connection, so the calls join whatever
 * transaction is open on it. A row begins with a NULL viewer, which SetViewer replaces later.
 */
#include "server/auth/session_table.h"

namespace game_server {

void SessionTable::Insert(std::string_view sessionId, platform::Ticks createdAt) {
    connection_.Prepare("INSERT INTO sessions (session_id, viewer_id, created_at) VALUES (?, NULL, ?)")
        .Bind(1, sessionId)
        .Bind(2, createdAt)
        .Run();
}

void SessionTable::SetViewer(std::string_view sessionId, std::string_view viewerId) {
    // An unknown session matches no row, and nothing is reported to the caller.
    connection_.Prepare("UPDATE sessions SET viewer_id = ? WHERE session_id = ?")
        .Bind(1, viewerId)
        .Bind(2, sessionId)
        .Run();
}

std::optional<std::string> SessionTable::Viewer(std::string_view sessionId) {
    auto query = connection_.Prepare("SELECT viewer_id FROM sessions WHERE session_id = ?");
    query.Bind(1, sessionId);
    // A missing row and a NULL viewer give the same absent result.
    if (!query.Step() || query.IsNull(0)) return std::nullopt;
    return query.Text(0);
}

}  // namespace game_server
