#include "server/storage/migrations.h"

#include <array>
#include <string>

#include "server/storage/database_error.h"

namespace game_server {

namespace {

// A device boots once and keeps its session through every token refresh; the
// viewer is the one its latest product list was asked for.
constexpr const char* kGameTables = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
  session_id TEXT PRIMARY KEY,
  viewer_id  TEXT,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tokens (
  token_digest TEXT PRIMARY KEY,
  session_id   TEXT NOT NULL REFERENCES sessions(session_id),
  issued_at    INTEGER NOT NULL,
  expires_at   INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS retired_tokens (
  token_digest     TEXT PRIMARY KEY,
  successor_digest TEXT NOT NULL,
  retired_at       INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS wallets (
  viewer_id TEXT PRIMARY KEY,
  coins     INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS products (
  product_id          TEXT PRIMARY KEY,
  platform_product_id TEXT NOT NULL,
  coins               INTEGER NOT NULL,
  info                TEXT NOT NULL,
  limit_per_viewer    INTEGER NOT NULL,
  enabled             INTEGER NOT NULL,
  position            INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tickets (
  ticket_id  TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  viewer_id  TEXT NOT NULL,
  product_id TEXT NOT NULL,
  state      TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS grants (
  transaction_id TEXT PRIMARY KEY,
  ticket_id      TEXT,
  viewer_id      TEXT NOT NULL,
  product_id     TEXT NOT NULL,
  coins          INTEGER NOT NULL,
  route          TEXT NOT NULL,
  granted_at     INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS cancels (
  cancel_id  INTEGER PRIMARY KEY,
  ticket_id  TEXT NOT NULL,
  reason     TEXT NOT NULL,
  at         INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS payments (
  payment_id  TEXT PRIMARY KEY,
  viewer_id   TEXT NOT NULL,
  product_id  TEXT NOT NULL,
  created_at  INTEGER NOT NULL,
  purchase_id TEXT);
CREATE TABLE IF NOT EXISTS maintenance (
  scope TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS secrets (
  name  TEXT PRIMARY KEY,
  value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users (
  object_id     TEXT PRIMARY KEY,
  mail          TEXT NOT NULL UNIQUE,
  user_name     TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created_at    INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS user_sessions (
  key_digest TEXT PRIMARY KEY,
  object_id  TEXT NOT NULL REFERENCES users(object_id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS mail_codes (
  code_digest TEXT PRIMARY KEY,
  mail        TEXT NOT NULL,
  purpose     TEXT NOT NULL,
  created_at  INTEGER NOT NULL,
  used        INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS outbox (
  mail_id    INTEGER PRIMARY KEY,
  recipient  TEXT NOT NULL,
  subject    TEXT NOT NULL,
  body       TEXT NOT NULL,
  link       TEXT NOT NULL,
  sent_at    INTEGER NOT NULL);
)sql";

// The lookups that are not by primary key. On PostgreSQL they also keep
// SERIALIZABLE transactions apart: a search by index marks only the index
// pages it read, where a table scan marks the whole table and makes every
// writer of it a conflict.
constexpr const char* kLookupIndexes = R"sql(
CREATE INDEX IF NOT EXISTS grants_by_viewer ON grants (viewer_id, product_id);
CREATE INDEX IF NOT EXISTS retired_tokens_by_time ON retired_tokens (retired_at);
CREATE INDEX IF NOT EXISTS user_sessions_by_user ON user_sessions (object_id);
CREATE INDEX IF NOT EXISTS products_by_platform_id ON products (platform_product_id);
)sql";

// Which version of each asset-bundle list the game's answers announce.
constexpr const char* kPublishedLists = R"sql(
CREATE TABLE IF NOT EXISTS published_lists (
  identity TEXT PRIMARY KEY,
  version  TEXT NOT NULL);
)sql";

// Every table above, children before the tables they refer to.
constexpr std::array kTables{"tokens",   "user_sessions", "sessions",    "retired_tokens", "wallets",
                             "products", "tickets",       "grants",      "cancels",        "payments",
                             "maintenance", "secrets",    "users",       "mail_codes",     "outbox",
                             "published_lists", "schema_migrations"};

struct Migration {
    int version;
    const char* name;
    const char* sql;
    // Statements only PostgreSQL needs after the common ones.
    const char* postgresExtra;
};

// SQLite's grants are read in the order they were written by their rowid;
// PostgreSQL has none, so the table gets a column of that name.
constexpr std::array kMigrations{
    Migration{1, "game and backend tables", kGameTables,
              "ALTER TABLE grants ADD COLUMN IF NOT EXISTS rowid BIGINT GENERATED ALWAYS AS IDENTITY;"},
    Migration{2, "lookup indexes", kLookupIndexes, ""},
    Migration{3, "published asset-bundle lists", kPublishedLists, ""},
};

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// SQLite's INTEGER is 64 bits and "INTEGER PRIMARY KEY" numbers new rows;
// PostgreSQL says both in its own words.
std::string ForPostgres(std::string sql) {
    ReplaceAll(sql, " INTEGER PRIMARY KEY", " BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    ReplaceAll(sql, " INTEGER", " BIGINT");
    return sql;
}

int CurrentVersion(Connection& connection) {
    auto query = connection.Prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    query.Step();
    return static_cast<int>(query.Int(0));
}

}  // namespace

int LatestSchemaVersion() { return kMigrations.back().version; }

void Migrate(Connection& connection) {
    connection.Exec("CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, name TEXT NOT NULL)");
    const int current = CurrentVersion(connection);
    if (current > LatestSchemaVersion()) {
        throw DatabaseError("database: schema version " + std::to_string(current) + " is newer than this server's (" +
                            std::to_string(LatestSchemaVersion()) + ")");
    }
    for (const auto& migration : kMigrations) {
        if (migration.version <= current) continue;
        if (connection.Kind() == Backend::Postgres) {
            connection.Exec(ForPostgres(migration.sql));
            if (*migration.postgresExtra != '\0') connection.Exec(migration.postgresExtra);
        } else {
            connection.Exec(migration.sql);
        }
        connection.Prepare("INSERT INTO schema_migrations (version, name) VALUES (?, ?)")
            .Bind(1, std::int64_t{migration.version})
            .Bind(2, migration.name)
            .Run();
    }
}

void DropSchema(Connection& connection) {
    for (const char* table : kTables) connection.Exec(std::string("DROP TABLE IF EXISTS ") + table + " CASCADE");
}

}  // namespace game_server
