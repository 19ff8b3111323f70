/*
 * Holds the whole table layout as two SQL scripts, which CreateSchema runs one after the other on
 * the connection it is given. Every statement is a CREATE TABLE IF NOT EXISTS, so a repeated run
 * leaves existing tables and their rows alone. For the same reason a column edited here does not
 * reach a table that already exists. The primary keys carry rules of their own: grants is keyed by
 * transaction_id, for example, so a second plain insert for the same transaction fails.
 */
#include "server/storage/schema.h"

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
CREATE TABLE IF NOT EXISTS published_lists (
  identity TEXT PRIMARY KEY,
  version  TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS secrets (
  name  TEXT PRIMARY KEY,
  value TEXT NOT NULL);
)sql";

// The UNIQUE on users.mail allows one user per address. Deleting a user takes its user_sessions
// rows along through the cascade, which SQLite performs only on connections with foreign keys
// switched on. mail_codes refers to an address and not to a user row, so a code can exist before
// its user does.
constexpr const char* kBackendTables = R"sql(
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

}  // namespace

void CreateSchema(Connection& connection) {
    // No table refers across the two scripts, so their order is free; within each one a referenced
    // table comes before the table that refers to it.
    connection.Exec(kGameTables);
    connection.Exec(kBackendTables);
}

}  // namespace game_server
