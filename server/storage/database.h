#pragma once

#include <filesystem>
#include <mutex>
#include <type_traits>
#include <utility>

#include "server/storage/connection.h"

namespace game_server {

// The server's state: one SQLite file in the data directory.
//
// Every piece of work runs as one transaction under the database's lock, so
// handlers on the HTTP server's threads never see each other's half-done
// changes, and a check followed by a write (a ticket's state, a transaction
// id already granted) cannot be raced. A transaction that throws is rolled
// back and the exception passes on.
class Database {
public:
    static constexpr const char* kFileName = "mirlo_server.sqlite";

    enum class Start { KeepData, Reset };

    // Creates the data directory when missing; Reset removes the old file first.
    Database(const std::filesystem::path& dataDirectory, Start start);

    template <class Work>
    auto Transaction(Work&& work) -> std::invoke_result_t<Work&, Connection&> {
        std::lock_guard lock(mutex_);
        connection_.Exec("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Work&, Connection&>>) {
                work(connection_);
                connection_.Exec("COMMIT");
            } else {
                auto result = work(connection_);
                connection_.Exec("COMMIT");
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    static std::filesystem::path FileIn(const std::filesystem::path& dataDirectory);

private:
    void rollback() noexcept;

    std::mutex mutex_;
    Connection connection_;
};

}  // namespace game_server
