#include "server/storage/detail/postgres_connection.h"

#include <libpq-fe.h>

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "server/storage/database_error.h"
#include "server/storage/detail/postgres_url.h"

namespace game_server::detail {

namespace {

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

std::string ErrorText(pg_conn* conn) {
    std::string text = PQerrorMessage(conn);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Throws for a result that is not a success, telling conflicts apart.
void Check(pg_conn* conn, const PGresult* result) {
    const auto status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    // The primary message only: its detail repeats the row's values (a mail
    // address, a digest), which have no place in the server's log.
    const char* primary = result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const std::string sqlState = state != nullptr ? state : "";
    std::string message = primary != nullptr ? std::string(primary) + " (" + sqlState + ")" : ErrorText(conn);
    // A key that a concurrent transaction inserted first (two processes
    // seeding the catalog) is such a conflict too: run again, the work sees
    // the row. A key taken for good fails again on every attempt.
    if (sqlState == "40001" || sqlState == "40P01" || sqlState == "23505") {
        throw TransactionConflict("database: " + message);
    }
    throw DatabaseError("database: " + message);
}

void IgnoreNotice(void*, const char*) {}

class PostgresCursor final : public StatementCursor {
public:
    PostgresCursor(PostgresConnection& connection, std::string_view sql)
        : connection_(connection), sql_(NumberedParameters(sql)) {}

    void Bind(int index, std::string_view text) override { slot(index) = std::string(text); }
    void Bind(int index, std::int64_t value) override { slot(index) = std::to_string(value); }
    void BindNull(int index) override { slot(index) = std::nullopt; }

    bool Step() override {
        if (!result_) run();
        if (row_ + 1 >= PQntuples(result_.get())) {
            row_ = PQntuples(result_.get());
            return false;
        }
        ++row_;
        return true;
    }

    std::string Text(int column) const override {
        const char* value = PQgetvalue(result_.get(), row_, column);
        return std::string(value, static_cast<std::size_t>(PQgetlength(result_.get(), row_, column)));
    }

    std::int64_t Int(int column) const override {
        if (IsNull(column)) return 0;
        const char* value = PQgetvalue(result_.get(), row_, column);
        const char* end = value + PQgetlength(result_.get(), row_, column);
        std::int64_t number = 0;
        std::from_chars(value, end, number);
        return number;
    }

    bool IsNull(int column) const override { return PQgetisnull(result_.get(), row_, column) != 0; }

private:
    std::optional<std::string>& slot(int index) {
        if (index < 1) throw DatabaseError("database: parameter index " + std::to_string(index));
        if (static_cast<std::size_t>(index) > values_.size()) values_.resize(static_cast<std::size_t>(index));
        return values_[static_cast<std::size_t>(index) - 1];
    }

    void run() {
        std::vector<const char*> pointers;
        pointers.reserve(values_.size());
        for (const auto& value : values_) pointers.push_back(value ? value->c_str() : nullptr);
        result_.reset(PQexecParams(connection_.Native(), sql_.c_str(), static_cast<int>(pointers.size()), nullptr,
                                   pointers.data(), nullptr, nullptr, 0));
        Check(connection_.Native(), result_.get());
        const char* changed = PQcmdTuples(result_.get());
        connection_.SetChanges(changed != nullptr && *changed != '\0' ? std::atoi(changed) : 0);
    }

    PostgresConnection& connection_;
    std::string sql_;
    std::vector<std::optional<std::string>> values_;
    ResultPtr result_{nullptr, &PQclear};
    int row_ = -1;
};

}  // namespace

std::string NumberedParameters(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 8);
    int next = 1;
    char quote = 0;
    for (const char c : sql) {
        if (quote != 0) {
            if (c == quote) quote = 0;
            out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '?') {
            out += '$';
            out += std::to_string(next++);
        } else {
            out += c;
        }
    }
    return out;
}

PostgresConnection::PostgresConnection(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
        // libpq's message names the host and port; should it repeat a part
        // of the URL that holds the password, that part is masked.
        const std::string message = conn_ != nullptr ? WithoutPassword(ErrorText(conn_), url) : "out of memory";
        PQfinish(conn_);
        conn_ = nullptr;
        throw DatabaseError("database: cannot connect to PostgreSQL: " + message);
    }
    // "relation already exists, skipping" and the like are not news.
    PQsetNoticeProcessor(conn_, &IgnoreNotice, nullptr);
    // The tables are small, so the planner would scan them whole; under
    // SERIALIZABLE a scan conflicts with every writer of the table, an index
    // search only with writers of the rows it read.
    Exec("SET enable_seqscan = off");
}

PostgresConnection::~PostgresConnection() { PQfinish(conn_); }

void PostgresConnection::Exec(std::string_view sql) {
    ResultPtr result(PQexec(conn_, std::string(sql).c_str()), &PQclear);
    Check(conn_, result.get());
    const char* changed = PQcmdTuples(result.get());
    changes_ = changed != nullptr && *changed != '\0' ? std::atoi(changed) : 0;
}

Statement PostgresConnection::Prepare(std::string_view sql) {
    return Statement(std::make_unique<PostgresCursor>(*this, sql));
}

bool PostgresConnection::Healthy() const { return PQstatus(conn_) == CONNECTION_OK; }

bool PostgresConnection::InTransaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }

}  // namespace game_server::detail
