/*
 * Runs SQL on one SQLite database file and turns SQLite's error codes into DatabaseError. Exec
 * runs text directly, while Prepare wraps a SqliteCursor in a Statement to be bound, stepped and
 * read. A cursor borrows the connection's handle, so it must be gone before the connection closes.
 */
#include "server/storage/detail/sqlite_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "server/storage/database_error.h"

namespace game_server::detail {

namespace {

class SqliteCursor final : public StatementCursor {
public:
    SqliteCursor(sqlite3* db, std::string_view sql) : db_(db) {
        // The length is passed, so the view needs no terminating null. Only the first statement in
        // the text is compiled.
        check(sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr));
    }
    ~SqliteCursor() override { sqlite3_finalize(statement_); }
    SqliteCursor(const SqliteCursor&) = delete;
    SqliteCursor& operator=(const SqliteCursor&) = delete;

    void Bind(int index, std::string_view text) override {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away after
        // the call.
        check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    }
    void Bind(int index, std::int64_t value) override { check(sqlite3_bind_int64(statement_, index, value)); }
    void BindNull(int index) override { check(sqlite3_bind_null(statement_, index)); }

    bool Step() override {
        const int code = sqlite3_step(statement_);
        if (code == SQLITE_ROW) return true;
        if (code == SQLITE_DONE) return false;
        // Throws for an error code, so false means only that no row is left.
        check(code);
        return false;
    }

    std::string Text(int column) const override {
        const auto* text = sqlite3_column_text(statement_, column);
        // NULL reads as an empty string; IsNull tells the two apart.
        if (text == nullptr) return {};
        return std::string(reinterpret_cast<const char*>(text),
                           static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }
    std::int64_t Int(int column) const override { return sqlite3_column_int64(statement_, column); }
    bool IsNull(int column) const override { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

private:
    void check(int code) const {
        if (code != SQLITE_OK) throw DatabaseError(std::string("database: ") + sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

SqliteConnection::SqliteConnection(const std::filesystem::path& file, std::chrono::milliseconds busyTimeout) {
    const int code = sqlite3_open_v2(file.c_str(), &db_,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed
        // here, because the destructor does not run when a constructor throws.
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        sqlite3_close(db_);
        throw DatabaseError("database: cannot open " + file.string() + ": " + message);
    }
    sqlite3_busy_timeout(db_, static_cast<int>(std::clamp<std::int64_t>(busyTimeout.count(), 1, 24 * 3600 * 1000)));
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA foreign_keys=ON");
}

SqliteConnection::~SqliteConnection() { sqlite3_close(db_); }

void SqliteConnection::Exec(std::string_view sql) {
    char* error = nullptr;
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before sqlite3_free releases the original.
        const std::string message = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw DatabaseError("database: " + message);
    }
}

Statement SqliteConnection::Prepare(std::string_view sql) { return Statement(std::make_unique<SqliteCursor>(db_, sql)); }

// Counts the rows of the latest INSERT, UPDATE or DELETE; other statements leave it unchanged.
int SqliteConnection::Changes() const { return sqlite3_changes(db_); }

}  // namespace game_server::detail
