#include "server/storage/detail/postgres_connection.h"

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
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
        result_.reset(connection_.Execute(sql_, pointers));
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

// The server's code has a few dozen statements; text made at run time past
// this many is run as the unnamed statement rather than kept.
constexpr std::size_t kMaxPrepared = 256;

bool Succeeded(const PGresult* result) {
    const auto status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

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

void PostgresConnection::awaitInput(std::chrono::steady_clock::time_point deadline) {
    while (PQisBusy(conn_) == 1) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{PQsocket(conn_), POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count()) + 1) : 0;
        if (ready == 0 || (ready < 0 && errno != EINTR)) {
            drop();
            throw DatabaseError("database: PostgreSQL did not answer in time; the connection was dropped");
        }
        if (ready > 0 && PQconsumeInput(conn_) == 0) return;  // the result says what went wrong
    }
}

pg_result* PostgresConnection::await(bool sent) {
    if (!sent) return nullptr;  // Check reports libpq's message
    const auto deadline = std::chrono::steady_clock::now() + timeouts_.statement + kAnswerGrace;
    // As PQexec: the first error if any, else the last result.
    ResultPtr kept(nullptr, &PQclear);
    for (;;) {
        awaitInput(deadline);
        PGresult* next = PQgetResult(conn_);
        if (next == nullptr) break;
        const bool keptFailed = kept && !Succeeded(kept.get());
        if (keptFailed && Succeeded(next)) PQclear(next);
        else kept.reset(next);
        if (PQstatus(conn_) == CONNECTION_BAD) break;
    }
    return kept.release();
}

pg_result* PostgresConnection::Execute(const std::string& sql, std::span<const char* const> values) {
    auto* conn = Native();
    if (mode_ == Mode::OneStatementDone) {
        throw DatabaseError("database: a second statement in a one-statement transaction");
    }
    if (mode_ == Mode::OneStatement) mode_ = Mode::OneStatementDone;
    const auto found = prepared_.find(sql);
    if (found == prepared_.end() || !pendingBegin_.empty()) return pipeline(sql, values);
    return await(PQsendQueryPrepared(conn, found->second.c_str(), static_cast<int>(values.size()), values.data(),
                                     nullptr, nullptr, 0) == 1);
}

pg_result* PostgresConnection::pipeline(const std::string& sql, std::span<const char* const> values) {
    auto* conn = Native();
    const auto found = prepared_.find(sql);
    const bool prepare = found == prepared_.end();
    const bool keep = prepare && prepared_.size() < kMaxPrepared;
    const std::string name = !prepare ? found->second : keep ? "s" + std::to_string(prepared_.size() + 1) : "";
    const bool begin = !pendingBegin_.empty();
    const int count = static_cast<int>(values.size());
    if (PQenterPipelineMode(conn) != 1) return nullptr;
    int commands = 0;
    bool sent = true;
    const auto send = [&](bool ok) {
        sent = sent && ok;
        if (ok) ++commands;
    };
    if (begin) send(PQsendQueryParams(conn, pendingBegin_.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1);
    if (sent && prepare) send(PQsendPrepare(conn, name.c_str(), sql.c_str(), 0, nullptr) == 1);
    if (sent) send(PQsendQueryPrepared(conn, name.c_str(), count, values.data(), nullptr, nullptr, 0) == 1);
    if (!sent || PQpipelineSync(conn) != 1) {
        // Half a pipeline cannot be taken back: the connection goes.
        drop();
        throw DatabaseError("database: cannot send to PostgreSQL; the connection was dropped");
    }
    // One result (or the first failure) per command, then the sync's.
    const auto deadline = std::chrono::steady_clock::now() + timeouts_.statement + kAnswerGrace;
    std::vector<ResultPtr> results;
    ResultPtr current(nullptr, &PQclear);
    for (;;) {
        awaitInput(deadline);
        if (PQstatus(conn_) == CONNECTION_BAD) break;
        PGresult* next = PQgetResult(conn_);
        if (next == nullptr) {
            results.push_back(std::move(current));
            current.reset();
            if (static_cast<int>(results.size()) > commands) break;  // no sync ever comes
            continue;
        }
        if (PQresultStatus(next) == PGRES_PIPELINE_SYNC) {
            PQclear(next);
            break;
        }
        if (!current || Succeeded(current.get())) current.reset(next);
        else PQclear(next);
    }
    if (static_cast<int>(results.size()) != commands || PQexitPipelineMode(conn_) != 1) {
        const bool lost = PQstatus(conn_) == CONNECTION_BAD;
        drop();
        throw DatabaseError(lost ? "database: the connection to PostgreSQL was lost"
                                 : "database: PostgreSQL's answers were out of order; the connection was dropped");
    }
    std::size_t at = 0;
    if (begin) {
        // A BEGIN that failed is still to be sent: nothing runs outside the transaction.
        if (!Succeeded(results[at].get())) return results[at].release();
        pendingBegin_.clear();
        ++at;
    }
    if (prepare) {
        if (!Succeeded(results[at].get())) return results[at].release();
        if (keep) prepared_.emplace(sql, name);
        ++at;
    }
    return results[at].release();
}

void PostgresConnection::sendBegin() {
    if (pendingBegin_.empty()) return;
    const std::string begin = std::exchange(pendingBegin_, {});
    Exec(begin);
}

void PostgresConnection::Begin(std::string begin) {
    mode_ = begin.empty() ? Mode::OneStatement : Mode::Plain;
    pendingBegin_ = std::move(begin);
}

void PostgresConnection::Commit() {
    if (mode_ != Mode::Plain) {
        mode_ = Mode::Plain;  // the statement committed itself
        return;
    }
    if (!pendingBegin_.empty()) {
        pendingBegin_.clear();  // nothing ran: nothing to commit
        return;
    }
    Exec("COMMIT");
}

void PostgresConnection::RollBack() noexcept {
    mode_ = Mode::Plain;
    pendingBegin_.clear();
    if (!Healthy() || !InTransaction()) return;
    try {
        Exec("ROLLBACK");
    } catch (...) {
        // A connection that cannot roll back is dropped by the pool.
    }
}

void PostgresConnection::Exec(std::string_view sql) {
    if (mode_ == Mode::OneStatementDone) {
        throw DatabaseError("database: a second statement in a one-statement transaction");
    }
    if (mode_ == Mode::OneStatement) mode_ = Mode::OneStatementDone;
    sendBegin();
    auto* conn = Native();
    const bool sent = PQsendQuery(conn, std::string(sql).c_str()) == 1;
    ResultPtr result(await(sent), &PQclear);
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
