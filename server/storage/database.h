#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "server/storage/connection.h"

namespace game_server {

// Where the server's state lives.
struct DatabaseSettings {
    // SQLite (the default): one file in this directory, created when missing.
    std::filesystem::path dataDirectory = "mirlo_server_data";
    // PostgreSQL instead, shared by every server process that names it:
    // "postgresql://user[:password]@host[:port]/dbname[?...]" (or "postgres://").
    std::string url;
    // Open PostgreSQL connections at most, per process.
    int poolSize = 8;
    // How long one statement may take (more than 0): PostgreSQL's
    // statement_timeout and lock_timeout, and (a second more) how long the
    // server waits for PostgreSQL's answer before it drops the connection, so
    // a stalled database server fails the statement; SQLite's busy timeout
    // (another process holding the write lock) and the wait for the file's
    // one connection.
    double statementTimeoutSeconds = 3;
    // PostgreSQL: how long opening a connection may take (libpq's
    // connect_timeout, which is at least 2).
    int connectTimeoutSeconds = 3;
};

namespace detail {
class Store;
}

// The server's state: one SQLite file in the data directory, or a PostgreSQL
// database that several server processes share.
//
// Every piece of work runs as one transaction, so handlers on the HTTP
// server's threads (and on other processes) never see each other's half-done
// changes, and a check followed by a write (a ticket's state, a transaction
// id already granted, a viewer's purchase count) cannot be raced. On SQLite
// the transaction holds the file's write lock from its start (BEGIN
// IMMEDIATE), which makes every transaction serial. On PostgreSQL it runs at
// the isolation the work asks for (see Isolation). A transaction the database
// refuses as conflicting is rolled back and the work run again from its
// start, at most kAttempts times in all; then the conflict passes on as a
// DatabaseError (a 500, never a success). So the work must do nothing
// outside the database that cannot be repeated. A transaction that throws is
// rolled back and the exception passes on.
class Database {
public:
    static constexpr const char* kFileName = "mirlo_server.sqlite";
    static constexpr int kAttempts = 20;

    enum class Start { KeepData, Reset };

    // How a transaction on PostgreSQL is kept apart from concurrent ones.
    enum class Isolation {
        // SERIALIZABLE: the outcome is that of some serial order, whatever
        // the work reads, without a lock list to keep up to date by hand. It
        // tracks what was read by index pages, so transactions of different
        // players that touch neighbouring rows conflict too and are retried.
        Serializable,
        // READ COMMITTED: each statement sees what was committed before it
        // began. The work orders what must not race itself: it locks the rows
        // it decides on (Connection::ForUpdate) or a key (Connection::LockKey)
        // before it reads what depends on them, or leaves the decision to a
        // unique key. Transactions that share no lock never wait for or
        // conflict with each other.
        RowLocks,
        // The work runs one statement, which is a transaction of its own: no
        // BEGIN and no COMMIT go to the server. A second statement is
        // refused (DatabaseError), as it would not be in the same transaction.
        OneStatement,
    };

    // SQLite in this directory (created when missing); Reset removes the old file first.
    Database(const std::filesystem::path& dataDirectory, Start start);
    // SQLite or PostgreSQL as the settings say; Reset drops the server's
    // tables first. Throws DatabaseError when the database cannot be reached.
    Database(const DatabaseSettings& settings, Start start);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    template <class Work>
    auto Transaction(Work&& work) -> std::invoke_result_t<Work&, Connection&> {
        return Transaction(Isolation::Serializable, work);
    }

    template <class Work>
    auto Transaction(Isolation isolation, Work&& work) -> std::invoke_result_t<Work&, Connection&> {
        using Result = std::invoke_result_t<Work&, Connection&>;
        if constexpr (std::is_void_v<Result>) {
            run(isolation, [&work](Connection& c) { work(c); });
        } else {
            std::optional<Result> result;
            run(isolation, [&](Connection& c) { result.emplace(work(c)); });
            return std::move(*result);
        }
    }

    Backend Kind() const;

    static std::filesystem::path FileIn(const std::filesystem::path& dataDirectory);

private:
    void run(Isolation isolation, const std::function<void(Connection&)>& work);

    std::unique_ptr<detail::Store> store_;
};

}  // namespace game_server
