#pragma once

#include <chrono>
#include <span>
#include <string>
#include <unordered_map>

#include "server/storage/connection.h"

struct pg_conn;
struct pg_result;

namespace game_server::detail {

// How long a connection may take to open and to run one statement.
struct PostgresTimeouts {
    std::chrono::milliseconds statement{3000};
    int connectSeconds = 3;
};

// One open libpq connection. "?" parameters are numbered for the server
// ("$1", "$2", ...) and every value travels as text, typed by the column or
// expression it meets. A failure whose SQLSTATE is a serialization failure
// a deadlock or a unique key taken throws TransactionConflict; any other one
// DatabaseError.
//
// Each statement is prepared once per connection (kept by its text) and
// then only executed. A statement that needs more than that - the BEGIN a
// transaction waits to send, its own preparation - sends it all in one
// write, as a pipeline, and reads every answer in one wait: one round trip.
//
// Every statement is bounded: PostgreSQL ends it at the statement timeout
// (statement_timeout, lock_timeout), and should the server not answer at all
// (stalled, its host gone) the wait ends a second later: the connection is
// then dropped, never reused, and the statement fails as DatabaseError.
class PostgresConnection final : public Connection {
public:
    // Throws DatabaseError when the server cannot be reached within the
    // connect timeout; the message names no password.
    PostgresConnection(const std::string& url, PostgresTimeouts timeouts);
    ~PostgresConnection() override;
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    void Exec(std::string_view sql) override;
    Statement Prepare(std::string_view sql) override;
    int Changes() const override { return changes_; }
    Backend Kind() const override { return Backend::Postgres; }

    // Opens a transaction with `begin` (a BEGIN statement), sent in front of
    // the transaction's first statement rather than on its own; a
    // transaction that runs no statement sends nothing at all.
    // Empty: the transaction is the one statement the work runs; a second
    // one is refused.
    void Begin(std::string begin);
    // Commits what ran since Begin (throws as any statement does).
    void Commit();
    // Rolls back what ran since Begin, if anything did. Never throws: a
    // connection that cannot roll back is not reused.
    void RollBack() noexcept;

    // False once the connection to the server is lost: it is never reused.
    bool Healthy() const;
    // True between BEGIN and COMMIT or ROLLBACK (or in a failed transaction).
    bool InTransaction() const;

    // Runs `sql` (numbered parameters) with the values (null for NULL); its
    // result, the first failure when it or what went with it failed, or null
    // when nothing could be sent (libpq's message tells why). Throws
    // DatabaseError on time-out or a lost connection.
    pg_result* Execute(const std::string& sql, std::span<const char* const> values);
    pg_conn* Native();
    void SetChanges(int changes) { changes_ = changes; }

private:
    // The result of a statement sent with libpq's PQsend* calls (true) or of
    // a send that failed (false), waited for within the statement's bound;
    // null only when libpq has no memory. Throws DatabaseError on time-out.
    pg_result* await(bool sent);
    pg_result* pipeline(const std::string& sql, std::span<const char* const> values);
    // Waits until a result can be read without blocking; drops the
    // connection and throws at the deadline.
    void awaitInput(std::chrono::steady_clock::time_point deadline);
    void sendBegin();
    void drop() noexcept;

    pg_conn* conn_ = nullptr;
    PostgresTimeouts timeouts_;
    int changes_ = 0;
    std::string pendingBegin_;
    enum class Mode { Plain, OneStatement, OneStatementDone } mode_ = Mode::Plain;
    // Statement text -> its prepared name on this connection.
    std::unordered_map<std::string, std::string> prepared_;
};

// "?" -> "$1", "$2", ... outside quoted text.
std::string NumberedParameters(std::string_view sql);

}  // namespace game_server::detail
