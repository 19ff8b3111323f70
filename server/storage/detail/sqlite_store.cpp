#include <mutex>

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

// One connection under a lock: SQLite writes one transaction at a time anyway.
class SqliteStore final : public Store {
public:
    SqliteStore(const std::filesystem::path& dataDirectory, Database::Start start)
        : connection_(Prepared(dataDirectory, start)) {
        Run([](Connection& c) { Migrate(c); });
    }

    void Run(const std::function<void(Connection&)>& work) override {
        std::lock_guard lock(mutex_);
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

    std::mutex mutex_;
    SqliteConnection connection_;
};

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::filesystem::path& dataDirectory, Database::Start start) {
    return std::make_unique<SqliteStore>(dataDirectory, start);
}

}  // namespace game_server::detail
