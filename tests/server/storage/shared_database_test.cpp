#include <gtest/gtest.h>

#include <atomic>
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

TEST_P(SharedDatabaseTest, ReadModifyWriteFromTwoStoresAndManyThreadsLosesNoUpdate) {
    settings_.poolSize = 2;  // fewer connections than threads: some wait for one
    Database first(settings_, Database::Start::KeepData);
    Database second(settings_, Database::Start::KeepData);
    first.Transaction([](Connection& c) { c.Exec("INSERT INTO wallets (viewer_id, coins) VALUES ('v', 0)"); });
    constexpr int kThreads = 6;
    constexpr int kEach = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Database& database = t % 2 == 0 ? first : second;
            for (int i = 0; i < kEach; ++i) {
                database.Transaction([](Connection& c) {
                    auto read = c.Prepare("SELECT coins FROM wallets WHERE viewer_id = ?");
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
