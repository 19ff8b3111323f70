#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/storage/database.h"
#include "server/storage/database_error.h"
#include "tests/support/scratch_dir.h"

namespace {

using game_server::Connection;
using game_server::Database;

std::int64_t WalletCoins(Database& database, const std::string& viewer) {
    return database.Transaction([&](Connection& c) {
        auto query = c.Prepare("SELECT coins FROM wallets WHERE viewer_id = ?");
        query.Bind(1, viewer);
        return query.Step() ? query.Int(0) : std::int64_t{-1};
    });
}

void PutWallet(Connection& c, const std::string& viewer, std::int64_t coins) {
    c.Prepare("INSERT INTO wallets (viewer_id, coins) VALUES (?, ?)").Bind(1, viewer).Bind(2, coins).Run();
}

TEST(ServerDatabaseTest, DataSurvivesReopeningAndResetStartsClean) {
    testing_support::ScratchDir scratch;
    const auto dir = scratch / "nested" / "data";
    {
        Database database(dir, Database::Start::KeepData);
        database.Transaction([](Connection& c) { PutWallet(c, "v", 5); });
    }
    {
        Database database(dir, Database::Start::KeepData);
        EXPECT_EQ(WalletCoins(database, "v"), 5);
    }
    Database database(dir, Database::Start::Reset);
    EXPECT_EQ(WalletCoins(database, "v"), -1);
    EXPECT_TRUE(std::filesystem::exists(Database::FileIn(dir)));
}

TEST(ServerDatabaseTest, AThrowingTransactionLeavesNothingBehind) {
    testing_support::ScratchDir scratch;
    Database database(scratch.Path(), Database::Start::KeepData);
    EXPECT_THROW(database.Transaction([](Connection& c) {
        PutWallet(c, "v", 5);
        throw std::runtime_error("half done");
    }),
                 std::runtime_error);
    EXPECT_EQ(WalletCoins(database, "v"), -1);
    // A failing statement is a DatabaseError and rolls back the same way.
    EXPECT_THROW(database.Transaction([](Connection& c) {
        PutWallet(c, "w", 1);
        PutWallet(c, "w", 2);  // primary key taken
    }),
                 game_server::DatabaseError);
    EXPECT_EQ(WalletCoins(database, "w"), -1);
    EXPECT_THROW(database.Transaction([](Connection& c) { c.Prepare("SELECT nonsense FROM nowhere"); }),
                 game_server::DatabaseError);
}

TEST(ServerDatabaseTest, TransactionsFromManyThreadsAndTwoConnectionsDoNotLoseUpdates) {
    testing_support::ScratchDir scratch;
    Database first(scratch.Path(), Database::Start::KeepData);
    Database second(scratch.Path(), Database::Start::KeepData);
    first.Transaction([](Connection& c) { PutWallet(c, "v", 0); });
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Database& database = t % 2 == 0 ? first : second;
            for (int i = 0; i < kEach; ++i) {
                database.Transaction([](Connection& c) {
                    auto read = c.Prepare("SELECT coins FROM wallets WHERE viewer_id = 'v'");
                    read.Step();
                    const auto coins = read.Int(0);
                    c.Prepare("UPDATE wallets SET coins = ? WHERE viewer_id = 'v'").Bind(1, coins + 1).Run();
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(WalletCoins(first, "v"), kThreads * kEach);
}

}  // namespace
