#pragma once

#include "server/storage/connection.h"

namespace game_server {

// The schema's versions, the same on both back ends. Each migration runs
// once, in order, inside the caller's transaction, and its version is kept in
// "schema_migrations"; a database whose version is newer than this server
// knows is refused rather than written to. Times are UTC ticks (100 ns since
// 0001-01-01), as the platform's clock counts them; secrets (tokens, session
// keys, mail codes) are kept only as SHA-256 digests.
void Migrate(Connection& connection);

// The latest version this server knows.
int LatestSchemaVersion();

// Drops every table of the server's schema (for a reset of a shared database:
// other tables in it are left alone).
void DropSchema(Connection& connection);

}  // namespace game_server
