#include "server/storage/connection.h"

#include <sqlite3.h>

#include <string>

#include "server/storage/database_error.h"

namespace game_server {

namespace {
constexpr int kBusyWaitMs = 5000;
}

Connection::Connection(const std::filesystem::path& file) {
    const int code = sqlite3_open_v2(file.c_str(), &db_,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (code != SQLITE_OK) {
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        sqlite3_close(db_);
        throw DatabaseError("database: cannot open " + file.string() + ": " + message);
    }
    sqlite3_busy_timeout(db_, kBusyWaitMs);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA foreign_keys=ON");
}

Connection::~Connection() { sqlite3_close(db_); }

void Connection::Exec(std::string_view sql) {
    char* error = nullptr;
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw DatabaseError("database: " + message);
    }
}

Statement Connection::Prepare(std::string_view sql) { return Statement(db_, sql); }

int Connection::Changes() const { return sqlite3_changes(db_); }

}  // namespace game_server
