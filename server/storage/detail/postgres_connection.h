#pragma once

#include <chrono>
#include <string>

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

    // False once the connection to the server is lost: it is never reused.
    bool Healthy() const;
    // True between BEGIN and COMMIT or ROLLBACK (or in a failed transaction).
    bool InTransaction() const;

    // The result of a statement sent with libpq's PQsend* calls (true) or of
    // a send that failed (false), waited for within the statement's bound;
    // null only when libpq has no memory. Throws DatabaseError on time-out.
    pg_result* Await(bool sent);
    pg_conn* Native();
    void SetChanges(int changes) { changes_ = changes; }

private:
    void drop() noexcept;

    pg_conn* conn_ = nullptr;
    PostgresTimeouts timeouts_;
    int changes_ = 0;
};

// "?" -> "$1", "$2", ... outside quoted text.
std::string NumberedParameters(std::string_view sql);

}  // namespace game_server::detail
