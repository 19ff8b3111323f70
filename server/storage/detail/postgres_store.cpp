#include <chrono>
#include <random>
#include <thread>

#include "server/storage/database_error.h"
#include "server/storage/detail/postgres_pool.h"
#include "server/storage/detail/store.h"
#include "server/storage/migrations.h"

namespace game_server::detail {

namespace {

// Any constant shared by every server process: migrations and resets take it
// so that processes starting side by side change the schema one at a time.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7263517)";

void RollBack(PostgresConnection& connection) noexcept { connection.RollBack(); }

const char* BeginStatement(Database::Isolation isolation) {
    switch (isolation) {
        case Database::Isolation::Serializable: return "BEGIN ISOLATION LEVEL SERIALIZABLE";
        case Database::Isolation::RowLocks: return "BEGIN ISOLATION LEVEL READ COMMITTED";
        case Database::Isolation::OneStatement: return "";
    }
    return "BEGIN ISOLATION LEVEL SERIALIZABLE";
}

PostgresTimeouts Timeouts(const DatabaseSettings& settings) {
    const auto statement = std::chrono::duration<double>(std::max(settings.statementTimeoutSeconds, 0.001));
    return PostgresTimeouts{std::chrono::ceil<std::chrono::milliseconds>(statement), settings.connectTimeoutSeconds};
}

// A short random pause before a retry, growing with the attempt, so the
// transactions that collided do not collide again at once.
void PauseBeforeRetry(int attempt) {
    thread_local std::minstd_rand random{std::random_device{}()};
    std::uniform_int_distribution<int> micros(0, 1000 * (1 << std::min(attempt, 7)));
    std::this_thread::sleep_for(std::chrono::microseconds(micros(random)));
}

class PostgresStore final : public Store {
public:
    PostgresStore(const DatabaseSettings& settings, Database::Start start)
        : pool_(settings.url, settings.poolSize, Timeouts(settings)) {
        // Schema changes run at READ COMMITTED: after the lock, each statement
        // sees what a process that migrated first committed.
        auto lease = pool_.Acquire();
        lease->Exec("BEGIN");
        try {
            lease->Exec(kSchemaLock);
            if (start == Database::Start::Reset) DropSchema(*lease);
            Migrate(*lease);
            lease->Exec("COMMIT");
        } catch (...) {
            RollBack(*lease);
            throw;
        }
    }

    void Run(Database::Isolation isolation, const std::function<void(Connection&)>& work) override {
        for (int attempt = 1;; ++attempt) {
            if (attempt > 1) PauseBeforeRetry(attempt);
            auto lease = pool_.Acquire();
            try {
                lease->Begin(BeginStatement(isolation));
                work(*lease);
                lease->Commit();
                for (const auto& action : lease->TakeAfterCommit()) action();
                return;
            } catch (const TransactionConflict& conflict) {
                lease->TakeAfterCommit();
                RollBack(*lease);
                if (attempt >= Database::kAttempts) {
                    throw DatabaseError("database: transaction still conflicting after " +
                                        std::to_string(attempt) + " attempts (" + conflict.what() + ")");
                }
            } catch (...) {
                lease->TakeAfterCommit();
                RollBack(*lease);
                throw;
            }
        }
    }

    Backend Kind() const override { return Backend::Postgres; }

private:
    PostgresPool pool_;
};

}  // namespace

std::unique_ptr<Store> OpenPostgresStore(const DatabaseSettings& settings, Database::Start start) {
    return std::make_unique<PostgresStore>(settings, start);
}

}  // namespace game_server::detail
