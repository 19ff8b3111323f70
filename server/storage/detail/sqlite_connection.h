#pragma once

#include <chrono>
#include <filesystem>

#include "server/storage/connection.h"

struct sqlite3;

namespace game_server::detail {

// One open SQLite connection on a database file. Several processes may open
// the same file (the server and its admin commands): the journal is
// write-ahead and a file another connection writes is waited for at most
// `busyTimeout`, then the statement fails as DatabaseError.
class SqliteConnection final : public Connection {
public:
    SqliteConnection(const std::filesystem::path& file, std::chrono::milliseconds busyTimeout);
    ~SqliteConnection() override;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    void Exec(std::string_view sql) override;
    Statement Prepare(std::string_view sql) override;
    int Changes() const override;
    Backend Kind() const override { return Backend::Sqlite; }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace game_server::detail
