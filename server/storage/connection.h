#pragma once

#include <filesystem>
#include <string_view>

#include "server/storage/statement.h"

struct sqlite3;

namespace game_server {

// One open SQLite connection on a database file. Several processes may open
// the same file (the server and its admin commands): the journal is
// write-ahead and a busy file is waited for a few seconds.
class Connection {
public:
    explicit Connection(const std::filesystem::path& file);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Exec(std::string_view sql);
    Statement Prepare(std::string_view sql);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int Changes() const;

private:
    sqlite3* db_ = nullptr;
};

}  // namespace game_server
