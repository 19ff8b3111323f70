// A database that does not answer (a stalled PostgreSQL server, an SQLite
// file whose write lock another connection holds): every statement fails
// within its bound instead of holding its thread for as long as the stall.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "server/storage/database.h"
#include "server/storage/database_error.h"
#include "tests/server/support/postgres_cluster.h"
#include "tests/support/scratch_dir.h"

namespace {

using game_server::Connection;
using game_server::Database;
using game_server::DatabaseSettings;
using Clock = std::chrono::steady_clock;

// Far above every bound under test; only a fault waits it out.
constexpr auto kBound = std::chrono::seconds(8);

enum class Outcome { Returned, DatabaseError, NoAnswer };

// Runs `work` on a thread of its own and tells how it ended, or that it had
// not ended after kBound (then `endStall` lets it end).
template <class Work>
Outcome Within(std::future<void>& running, Work work, const std::function<void()>& endStall = [] {}) {
    running = std::async(std::launch::async, work);
    if (running.wait_for(kBound) != std::future_status::ready) {
        endStall();
        running.wait();
        return Outcome::NoAnswer;
    }
    try {
        running.get();
        return Outcome::Returned;
    } catch (const game_server::DatabaseError&) {
        return Outcome::DatabaseError;
    }
}

std::string Text(Database& database, const std::string& sql) {
    return database.Transaction([&](Connection& c) {
        auto query = c.Prepare(sql);
        return query.Step() ? query.Text(0) : std::string();
    });
}

class PostgresStallTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.url = cluster_.CreateDatabase();
        settings_.statementTimeoutSeconds = 0.5;
        settings_.connectTimeoutSeconds = 2;
        settings_.poolSize = 2;
    }
    void TearDown() override {
        cluster_.Thaw();
        cluster_.DropDatabase(settings_.url);
    }

    server_testing::PostgresCluster& cluster_ = server_testing::SharedPostgresCluster();
    DatabaseSettings settings_;
};

TEST_F(PostgresStallTest, EverySessionHasTheStatementAndLockTimeouts) {
    settings_.statementTimeoutSeconds = 1.5;
    Database database(settings_, Database::Start::KeepData);
    EXPECT_EQ(Text(database, "SHOW statement_timeout"), "1500ms");
    EXPECT_EQ(Text(database, "SHOW lock_timeout"), "1500ms");
}

TEST_F(PostgresStallTest, AStatementOnAStalledServerFailsWithinItsBoundAndItsConnectionIsReplaced) {
    Database database(settings_, Database::Start::KeepData);
    ASSERT_EQ(Text(database, "SELECT 'up'"), "up");
    cluster_.Freeze();
    std::future<void> statement;
    const auto start = Clock::now();
    const auto thaw = [&] { cluster_.Thaw(); };
    EXPECT_EQ(Within(statement, [&] { Text(database, "SELECT 'stalled'"); }, thaw), Outcome::DatabaseError);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4)) << "half a second and the grace, not the stall";

    // A new connection while the server is stalled ends at its connect timeout.
    std::future<void> opening;
    EXPECT_EQ(Within(opening, [&] { Database another(settings_, Database::Start::KeepData); }, thaw),
              Outcome::DatabaseError);

    cluster_.Thaw();
    EXPECT_EQ(Text(database, "SELECT 'back'"), "back") << "the dropped connection is not reused";
}

TEST_F(PostgresStallTest, ATransactionWaitingForALockFailsAtTheLockTimeout) {
    Database database(settings_, Database::Start::KeepData);
    PGconn* holder = PQconnectdb(settings_.url.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, "BEGIN"));
    PQclear(PQexec(holder, "LOCK TABLE wallets IN ACCESS EXCLUSIVE MODE"));
    std::future<void> waiting;
    EXPECT_EQ(Within(waiting, [&] { Text(database, "SELECT coins FROM wallets WHERE viewer_id = 'v'"); }),
              Outcome::DatabaseError);
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    EXPECT_EQ(Text(database, "SELECT 'free'"), "free");
}

TEST(SqliteStall, TransactionsWhileAnotherConnectionHoldsTheWriteLockFailAfterTheBusyTimeout) {
    testing_support::ScratchDir scratch;
    DatabaseSettings settings;
    settings.dataDirectory = scratch / "data";
    settings.statementTimeoutSeconds = 0.3;
    Database database(settings, Database::Start::KeepData);

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(Database::FileIn(settings.dataDirectory).c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The second one waits behind the first for the file's one connection.
    std::vector<std::future<void>> running(3);
    std::vector<std::future<Outcome>> outcomes;
    for (auto& one : running) {
        outcomes.push_back(std::async(std::launch::async, [&] { return Within(one, [&] { Text(database, "SELECT 'x'"); }); }));
    }
    for (auto& outcome : outcomes) EXPECT_EQ(outcome.get(), Outcome::DatabaseError);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(Text(database, "SELECT 'free'"), "free");
}

}  // namespace
