#pragma once

#include <string>

#include "server/storage/connection.h"

struct pg_conn;

namespace game_server::detail {

// One open libpq connection. "?" parameters are numbered for the server
// ("$1", "$2", ...) and every value travels as text, typed by the column or
// expression it meets. A failure whose SQLSTATE is a serialization failure
// a deadlock or a unique key taken throws TransactionConflict; any other one
// DatabaseError.
class PostgresConnection final : public Connection {
public:
    // Throws DatabaseError when the server cannot be reached; the message
    // names no password.
    explicit PostgresConnection(const std::string& url);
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

    pg_conn* Native() { return conn_; }
    void SetChanges(int changes) { changes_ = changes; }

private:
    pg_conn* conn_ = nullptr;
    int changes_ = 0;
};

// "?" -> "$1", "$2", ... outside quoted text.
std::string NumberedParameters(std::string_view sql);

}  // namespace game_server::detail
