/*
 * Wraps one SQLite prepared statement: the constructor compiles it, Bind fills its parameters,
 * Step or Run executes it, and the readers take columns from the current row. SQLite failures from
 * preparing, binding and stepping go through check, which turns them into a DatabaseError.
 */
#include "server/storage/statement.h"

#include <sqlite3.h>

#include "server/storage/database_error.h"

namespace game_server {

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    check(sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr));
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text before the call returns.
    check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(statement_, index, value));
    return *this;
}

Statement& Statement::BindNull(int index) {
    check(sqlite3_bind_null(statement_, index));
    return *this;
}

bool Statement::Step() {
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    // Neither a row nor the end, so this throws; the return after it only satisfies the compiler.
    check(code);
    return false;
}

void Statement::Run() {
    while (Step()) {
    }
}

std::string Statement::Text(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    // SQL NULL reads as an empty string; IsNull tells the two apart.
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(statement_, column); }

bool Statement::IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

void Statement::check(int code) const {
    if (code != SQLITE_OK) throw DatabaseError(std::string("database: ") + sqlite3_errmsg(db_));
}

}  // namespace game_server
