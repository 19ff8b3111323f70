#include "server/storage/detail/postgres_connection.h"

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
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
        auto* conn = connection_.Native();
        const bool sent = PQsendQueryParams(conn, sql_.c_str(), static_cast<int>(pointers.size()), nullptr,
                                            pointers.data(), nullptr, nullptr, 0) == 1;
        result_.reset(connection_.Await(sent));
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

namespace {

// How long after PostgreSQL's own statement timeout the server stops waiting:
// PostgreSQL reports its time-out itself when it can.
constexpr auto kAnswerGrace = std::chrono::seconds(1);

pg_conn* Connect(const std::string& url, int connectSeconds) {
    // The URL comes first, so the connect timeout here overrides one it names.
    const std::string timeout = std::to_string(std::max(connectSeconds, 2));
    const char* keywords[] = {"dbname", "connect_timeout", nullptr};
    const char* values[] = {url.c_str(), timeout.c_str(), nullptr};
    return PQconnectdbParams(keywords, values, 1);
}

}  // namespace

PostgresConnection::PostgresConnection(const std::string& url, PostgresTimeouts timeouts)
    : conn_(Connect(url, timeouts.connectSeconds)), timeouts_(timeouts) {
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
    try {
        Exec("SET enable_seqscan = off");
        const std::string milliseconds = std::to_string(std::max<std::int64_t>(1, timeouts_.statement.count()));
        Exec("SET statement_timeout = " + milliseconds);
        Exec("SET lock_timeout = " + milliseconds);
    } catch (...) {
        drop();  // no destructor runs for a constructor that throws
        throw;
    }
}

PostgresConnection::~PostgresConnection() { drop(); }

void PostgresConnection::drop() noexcept {
    PQfinish(conn_);
    conn_ = nullptr;
}

pg_conn* PostgresConnection::Native() {
    if (conn_ == nullptr) throw DatabaseError("database: the PostgreSQL connection was dropped");
    return conn_;
}

pg_result* PostgresConnection::Await(bool sent) {
    if (!sent) return nullptr;  // Check reports libpq's message
    const auto deadline = std::chrono::steady_clock::now() + timeouts_.statement + kAnswerGrace;
    // As PQexec: the first error if any, else the last result.
    ResultPtr kept(nullptr, &PQclear);
    for (;;) {
        while (PQisBusy(conn_) == 1) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd wait{PQsocket(conn_), POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count()) + 1) : 0;
            if (ready == 0 || (ready < 0 && errno != EINTR)) {
                drop();
                throw DatabaseError("database: PostgreSQL did not answer in time; the connection was dropped");
            }
            if (ready > 0 && PQconsumeInput(conn_) == 0) break;  // the result says what went wrong
        }
        PGresult* next = PQgetResult(conn_);
        if (next == nullptr) break;
        const auto status = PQresultStatus(next);
        const bool failed = status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
        const bool keptFailed = kept && PQresultStatus(kept.get()) != PGRES_COMMAND_OK &&
                                PQresultStatus(kept.get()) != PGRES_TUPLES_OK;
        if (keptFailed && !failed) PQclear(next);
        else kept.reset(next);
        if (PQstatus(conn_) == CONNECTION_BAD) break;
    }
    return kept.release();
}

void PostgresConnection::Exec(std::string_view sql) {
    auto* conn = Native();
    const bool sent = PQsendQuery(conn, std::string(sql).c_str()) == 1;
    ResultPtr result(Await(sent), &PQclear);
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
