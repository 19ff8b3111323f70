#include <algorithm>
#include <chrono>
#include <condition_variable>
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
        Run(Database::Isolation::Serializable, [](Connection& c) { Migrate(c); });
    }

    // Every transaction is serial here, whatever the isolation asked.
    void Run(Database::Isolation, const std::function<void(Connection&)>& work) override {
        const Turn turn(*this);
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

    // The connection for one transaction at a time, waited for at most the
    // busy timeout (a flag under a plain mutex: timed mutexes escape the
    // thread sanitizer).
    class Turn {
    public:
        explicit Turn(SqliteStore& store) : store_(store) {
            std::unique_lock lock(store_.mutex_);
            if (!store_.freed_.wait_for(lock, store_.busyTimeout_, [this] { return !store_.inUse_; })) {
                throw DatabaseError("database: the database stayed busy past the busy timeout");
            }
            store_.inUse_ = true;
        }
        ~Turn() {
            {
                std::lock_guard lock(store_.mutex_);
                store_.inUse_ = false;
            }
            store_.freed_.notify_one();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        SqliteStore& store_;
    };

    const std::chrono::milliseconds busyTimeout_;
    std::mutex mutex_;
    std::condition_variable freed_;
    bool inUse_ = false;
    SqliteConnection connection_;
};

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::filesystem::path& dataDirectory, Database::Start start,
                                       double busyTimeoutSeconds) {
    return std::make_unique<SqliteStore>(dataDirectory, start, BusyTimeout(busyTimeoutSeconds));
}

}  // namespace game_server::detail
