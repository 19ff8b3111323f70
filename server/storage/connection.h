#pragma once

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "server/storage/statement.h"

namespace game_server {

// The two stores the server keeps its state in.
enum class Backend { Sqlite, Postgres };

// One open connection to the server's database, inside a transaction that
// Database runs. The SQL the tables write is the common part of both back
// ends' dialects: "?" parameters, "INSERT ... ON CONFLICT", no row ids.
class Connection {
public:
    virtual ~Connection() = default;

    virtual void Exec(std::string_view sql) = 0;
    virtual Statement Prepare(std::string_view sql) = 0;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    virtual int Changes() const = 0;
    virtual Backend Kind() const = 0;

    // What a SELECT adds to lock the rows it reads until the transaction
    // ends (" FOR UPDATE"); nothing on SQLite, whose transactions are serial.
    const char* ForUpdate() const;
    // Holds `key` until the transaction ends, so transactions that decide
    // about the same thing (one viewer's purchases) take turns; nothing on
    // SQLite.
    void LockKey(std::string_view key);

    // Runs `action` once the transaction has committed: not at all when it
    // rolls back, and once only when it is retried (a log line of a grant).
    void AfterCommit(std::function<void()> action) { afterCommit_.push_back(std::move(action)); }
    // For the stores: the actions of the transaction that just ended.
    std::vector<std::function<void()>> TakeAfterCommit() { return std::exchange(afterCommit_, {}); }

private:
    std::vector<std::function<void()>> afterCommit_;
};

}  // namespace game_server
