#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/storage/database.h"
#include "server/storage/database_error.h"
#include "server/storage/detail/postgres_connection.h"
#include "server/storage/migrations.h"
#include "tests/server/support/postgres_cluster.h"
#include "tests/support/scratch_dir.h"

namespace {

using game_server::Backend;
using game_server::Connection;
using game_server::Database;
using game_server::DatabaseSettings;

std::int64_t One(Database& database, const std::string& sql) {
    return database.Transaction([&](Connection& c) {
        auto query = c.Prepare(sql);
        return query.Step() ? query.Int(0) : std::int64_t{-1};
    });
}

// The same promises on both back ends: SQLite in a scratch directory, or a
// fresh database of the test process's own PostgreSQL cluster.
class SharedDatabaseTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        settings_.dataDirectory = scratch_ / "data";
        if (GetParam() == Backend::Postgres) settings_.url = server_testing::SharedPostgresCluster().CreateDatabase();
    }
    void TearDown() override {
        if (!settings_.url.empty()) server_testing::SharedPostgresCluster().DropDatabase(settings_.url);
    }

    testing_support::ScratchDir scratch_;
    DatabaseSettings settings_;
};

TEST_P(SharedDatabaseTest, MigrationsRunOnceKeepDataAndRefuseANewerSchema) {
    {
        Database database(settings_, Database::Start::KeepData);
        EXPECT_EQ(database.Kind(), GetParam());
        EXPECT_EQ(One(database, "SELECT MAX(version) FROM schema_migrations"), game_server::LatestSchemaVersion());
        database.Transaction([](Connection& c) { c.Exec("INSERT INTO wallets (viewer_id, coins) VALUES ('v', 5)"); });
    }
    {
        Database database(settings_, Database::Start::KeepData);
        EXPECT_EQ(One(database, "SELECT COUNT(*) FROM schema_migrations"), game_server::LatestSchemaVersion());
        EXPECT_EQ(One(database, "SELECT coins FROM wallets WHERE viewer_id = 'v'"), 5);
        database.Transaction([](Connection& c) {
            c.Exec("INSERT INTO schema_migrations (version, name) VALUES (999, 'from a newer server')");
        });
    }
    EXPECT_THROW(Database(settings_, Database::Start::KeepData), game_server::DatabaseError);
    Database reset(settings_, Database::Start::Reset);
    EXPECT_EQ(One(reset, "SELECT COUNT(*) FROM wallets"), 0);
    EXPECT_EQ(One(reset, "SELECT MAX(version) FROM schema_migrations"), game_server::LatestSchemaVersion());
}

// Serializable transactions retried on a conflict, and read committed ones
// holding the row they read: either way no increment is lost.
TEST_P(SharedDatabaseTest, ReadModifyWriteFromTwoStoresAndManyThreadsLosesNoUpdate) {
    for (const auto isolation : {Database::Isolation::Serializable, Database::Isolation::RowLocks}) {
        SCOPED_TRACE(isolation == Database::Isolation::RowLocks ? "row locks" : "serializable");
        settings_.poolSize = 2;  // fewer connections than threads: some wait for one
        Database first(settings_, Database::Start::Reset);
        Database second(settings_, Database::Start::KeepData);
        first.Transaction([](Connection& c) { c.Exec("INSERT INTO wallets (viewer_id, coins) VALUES ('v', 0)"); });
        constexpr int kThreads = 6;
        constexpr int kEach = 20;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                Database& database = t % 2 == 0 ? first : second;
                for (int i = 0; i < kEach; ++i) {
                    database.Transaction(isolation, [isolation](Connection& c) {
                        const std::string lock = isolation == Database::Isolation::RowLocks ? c.ForUpdate() : "";
                        auto read = c.Prepare("SELECT coins FROM wallets WHERE viewer_id = ?" + lock);
                        read.Bind(1, "v");
                        read.Step();
                        const auto coins = read.Int(0);
                        c.Prepare("UPDATE wallets SET coins = ? WHERE viewer_id = ?").Bind(1, coins + 1).Bind(2, "v").Run();
                    });
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(One(first, "SELECT coins FROM wallets WHERE viewer_id = 'v'"), kThreads * kEach);
    }
}

TEST_P(SharedDatabaseTest, ALockedKeyMakesCountThenInsertTakeTurns) {
    Database first(settings_, Database::Start::KeepData);
    Database second(settings_, Database::Start::KeepData);
    // At most one grant per viewer, decided by counting first: without the
    // key's lock, two transactions could both count none.
    constexpr int kThreads = 6;
    std::atomic<int> inserted{0};
    // Each transaction, once it counted, waits a little for the others to
    // count too, so without the lock every one of them counts none.
    std::mutex mutex;
    std::condition_variable countedChanged;
    int counted = 0;
    const auto waitForTheOthers = [&] {
        std::unique_lock lock(mutex);
        ++counted;
        countedChanged.notify_all();
        countedChanged.wait_for(lock, std::chrono::milliseconds(200), [&] { return counted >= kThreads; });
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Database& database = t % 2 == 0 ? first : second;
            database.Transaction(Database::Isolation::RowLocks, [&, t](Connection& c) {
                c.LockKey("viewer v");
                auto count = c.Prepare("SELECT COUNT(*) FROM grants WHERE viewer_id = ? AND product_id = ?");
                count.Bind(1, "v").Bind(2, "p");
                count.Step();
                const auto earlier = count.Int(0);
                waitForTheOthers();
                if (earlier > 0) return;
                c.Prepare("INSERT INTO grants (transaction_id, ticket_id, viewer_id, product_id, coins, route, "
                          "granted_at) VALUES (?, '', 'v', 'p', 1, 'paid', 0)")
                    .Bind(1, "T" + std::to_string(t))
                    .Run();
                c.AfterCommit([&] { ++inserted; });
            });
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(inserted.load(), 1);
    EXPECT_EQ(One(first, "SELECT COUNT(*) FROM grants"), 1);
}

TEST_P(SharedDatabaseTest, StatementsKeepWorkingAfterFailuresAndRollBacks) {
    Database database(settings_, Database::Start::KeepData);
    const auto insert = [](const char* viewer) {
        return [viewer](Connection& c) {
            c.Prepare("INSERT INTO wallets (viewer_id, coins) VALUES (?, 1)").Bind(1, viewer).Run();
        };
    };
    for (const auto isolation : {Database::Isolation::Serializable, Database::Isolation::RowLocks,
                                 Database::Isolation::OneStatement}) {
        SCOPED_TRACE(static_cast<int>(isolation));
        database.Transaction([](Connection& c) { c.Exec("DELETE FROM wallets"); });
        // The first run of a statement and a later one, failing at the first
        // statement of a transaction and at a later one: nothing of a failed
        // transaction holds, and the connection goes on.
        EXPECT_THROW(database.Transaction(isolation, [](Connection& c) { c.Prepare("SELECT nonsense FROM wallets").Run(); }),
                     game_server::DatabaseError);
        database.Transaction(isolation, insert("a"));
        EXPECT_THROW(database.Transaction(isolation,
                                          [](Connection& c) {
                                              c.Prepare("INSERT INTO wallets (viewer_id, coins) VALUES (?, ?)")
                                                  .Bind(1, "e")
                                                  .BindNull(2)
                                                  .Run();  // coins may not be NULL
                                          }),
                     game_server::DatabaseError);
        if (isolation != Database::Isolation::OneStatement) {
            EXPECT_THROW(database.Transaction(isolation,
                                              [&](Connection& c) {
                                                  insert("b")(c);
                                                  c.Prepare("SELECT nonsense FROM wallets").Run();
                                              }),
                         game_server::DatabaseError);
        }
        EXPECT_THROW(database.Transaction(isolation,
                                          [&](Connection& c) {
                                              insert("c")(c);
                                              throw std::runtime_error("the work gave up");
                                          }),
                     std::runtime_error);
        database.Transaction(isolation, insert("d"));
        const auto expected = GetParam() == Backend::Postgres && isolation == Database::Isolation::OneStatement
                                  ? 3  // the one statement committed before the work gave up
                                  : 2;
        EXPECT_EQ(One(database, "SELECT COUNT(*) FROM wallets"), expected);
        EXPECT_EQ(One(database, "SELECT COUNT(*) FROM wallets WHERE viewer_id IN ('a', 'd')"), 2);
    }
}

TEST_P(SharedDatabaseTest, AOneStatementTransactionRefusesASecondStatementOnPostgres) {
    Database database(settings_, Database::Start::KeepData);
    EXPECT_EQ(database.Transaction(Database::Isolation::OneStatement,
                                   [](Connection& c) {
                                       auto query = c.Prepare("SELECT 7");
                                       return query.Step() ? query.Int(0) : 0;
                                   }),
              7);
    const auto twoStatements = [](Connection& c) {
        c.Prepare("INSERT INTO wallets (viewer_id, coins) VALUES ('x', 1)").Run();
        c.Prepare("INSERT INTO wallets (viewer_id, coins) VALUES ('y', 1)").Run();
    };
    if (GetParam() == Backend::Sqlite) {
        database.Transaction(Database::Isolation::OneStatement, twoStatements);  // serial anyway
        EXPECT_EQ(One(database, "SELECT COUNT(*) FROM wallets"), 2);
        return;
    }
    EXPECT_THROW(database.Transaction(Database::Isolation::OneStatement, twoStatements), game_server::DatabaseError);
    EXPECT_EQ(One(database, "SELECT COUNT(*) FROM wallets WHERE viewer_id = 'y'"), 0);
}

TEST_P(SharedDatabaseTest, AConflictIsRetriedABoundedNumberOfTimesThenFailsAsAnError) {
    Database database(settings_, Database::Start::KeepData);
    int attempts = 0;
    int committed = 0;
    const auto conflicting = [&](Connection& c) {
        ++attempts;
        c.AfterCommit([&] { ++committed; });
        c.Exec("INSERT INTO wallets (viewer_id, coins) VALUES ('never', 1)");
        if (attempts < 3) throw game_server::TransactionConflict("database: could not serialize access");
    };
    if (GetParam() == Backend::Sqlite) {
        // One writer at a time: SQLite has no conflicts to retry.
        EXPECT_THROW(database.Transaction(conflicting), game_server::TransactionConflict);
        EXPECT_EQ(attempts, 1);
        EXPECT_EQ(committed, 0);
        return;
    }
    database.Transaction(conflicting);
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(committed, 1) << "what follows a commit happens once, not once per attempt";
    EXPECT_EQ(One(database, "SELECT COUNT(*) FROM wallets"), 1) << "only the attempt that committed counts";

    attempts = 0;
    try {
        database.Transaction([&](Connection&) {
            ++attempts;
            throw game_server::TransactionConflict("database: could not serialize access");
        });
        ADD_FAILURE() << "a transaction that never commits must not pass for a success";
    } catch (const game_server::DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "database: transaction still conflicting after " +
                                             std::to_string(Database::kAttempts) +
                                             " attempts (database: could not serialize access)");
    }
    EXPECT_EQ(attempts, Database::kAttempts);
}

INSTANTIATE_TEST_SUITE_P(Backends, SharedDatabaseTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& p) {
                             return p.param == Backend::Sqlite ? std::string("Sqlite") : std::string("Postgres");
                         });

TEST(PostgresStoreTest, ALostConnectionFailsTheRequestInFlightAndTheNextOneReconnects) {
    auto& cluster = server_testing::SharedPostgresCluster();
    const DatabaseSettings settings{{}, cluster.CreateDatabase(), 1};
    Database database(settings, Database::Start::KeepData);
    EXPECT_EQ(One(database, "SELECT 1"), 1);
    cluster.Restart();
    EXPECT_THROW(One(database, "SELECT 1"), game_server::DatabaseError);
    EXPECT_EQ(One(database, "SELECT 1"), 1);
    cluster.DropDatabase(settings.url);
}

TEST(PostgresStoreTest, AnUnreachableServerOrAForeignUrlIsADatabaseErrorThatNamesNoPassword) {
    const auto port = server_testing::FreeLoopbackPort();
    try {
        Database database(DatabaseSettings{{}, "postgresql://mirlo:s3cret-pw@127.0.0.1:" + std::to_string(port) + "/x", 1},
                          Database::Start::KeepData);
        ADD_FAILURE() << "connected to nothing";
    } catch (const game_server::DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()).find("s3cret-pw"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("cannot connect to PostgreSQL"), std::string::npos) << e.what();
    }
    EXPECT_THROW(Database(DatabaseSettings{{}, "mysql://mirlo:s3cret-pw@host/x", 1}, Database::Start::KeepData),
                 game_server::DatabaseError);
}

TEST(PostgresStoreTest, ParametersAreNumberedOutsideQuotedText) {
    EXPECT_EQ(game_server::detail::NumberedParameters("SELECT a FROM t WHERE b = ? AND c = '?' AND \"?\" = ?"),
              "SELECT a FROM t WHERE b = $1 AND c = '?' AND \"?\" = $2");
}

}  // namespace
