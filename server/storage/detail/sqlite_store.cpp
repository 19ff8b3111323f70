#include <algorithm>
#include <chrono>
#include <mutex>

#include "server/storage/database_error.h"

#include "server/storage/detail/sqlite_connection.h"
#include "server/storage/detail/store.h"
#include "server/storage/migrations.h"

namespace game_server::detail {

namespace {

std::filesystem::path Prepared(const std::filesystem::path& dataDirectory, Database::Start start) {
    std::filesystem::create_directories(dataDirectory);
    const auto file = Database::FileIn(dataDirectory);
    if (start == Database::Start::Reset) {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
    }
    return file;
}

std::chrono::milliseconds BusyTimeout(double seconds) {
    return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(std::max(seconds, 0.001)));
}

// One connection under a lock: SQLite writes one transaction at a time anyway.
// A transaction waits for the lock at most the busy timeout, so work queued
// behind one that waits for another process is bounded too.
class SqliteStore final : public Store {
public:
    SqliteStore(const std::filesystem::path& dataDirectory, Database::Start start, std::chrono::milliseconds busyTimeout)
        : busyTimeout_(busyTimeout), connection_(Prepared(dataDirectory, start), busyTimeout) {
        Run([](Connection& c) { Migrate(c); });
    }

    void Run(const std::function<void(Connection&)>& work) override {
        std::unique_lock lock(mutex_, busyTimeout_);
        if (!lock.owns_lock()) throw DatabaseError("database: the database stayed busy past the busy timeout");
        connection_.Exec("BEGIN IMMEDIATE");
        try {
            work(connection_);
            connection_.Exec("COMMIT");
        } catch (...) {
            connection_.TakeAfterCommit();
            rollback();
            throw;
        }
        for (const auto& action : connection_.TakeAfterCommit()) action();
    }

    Backend Kind() const override { return Backend::Sqlite; }

private:
    void rollback() noexcept {
        try {
            connection_.Exec("ROLLBACK");
        } catch (...) {
            // SQLite has rolled back on its own when the failure was fatal.
        }
    }

    const std::chrono::milliseconds busyTimeout_;
    std::timed_mutex mutex_;
    SqliteConnection connection_;
};

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::filesystem::path& dataDirectory, Database::Start start,
                                       double busyTimeoutSeconds) {
    return std::make_unique<SqliteStore>(dataDirectory, start, BusyTimeout(busyTimeoutSeconds));
}

}  // namespace game_server::detail
