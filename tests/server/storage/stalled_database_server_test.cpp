// The game server on a database that stalls (PostgreSQL's processes stopped,
// or SQLite's write lock held by another connection): the top page needs no
// database and is answered as ever; a request whose handler waits for the
// database is answered 503 at the handling deadline on the server's manual
// clock. Nothing waits for the stall to end.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/storage/database.h"
#include "tests/server/support/postgres_cluster.h"
#include "tests/server/support/server_test.h"

namespace {

using game_server::Backend;
using server_testing::ServerTest;

constexpr const char* kTop = "/tq_mirlo/native_app/na_top.php?opensocial_viewer_id=device-1";
constexpr const char* kBoot = "/tq_mirlo/native_app/na_auth_boot.php";
constexpr std::size_t kWaiting = 4;
// Far above the answers under test; only a fault waits it out.
constexpr auto kClientLimit = std::chrono::seconds(10);

struct Answer {
    int status = -1;
    std::string retryAfter;
};

class StalledDatabaseServerTest : public ServerTest, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (GetParam() == Backend::Postgres && settings_.databaseUrl.empty()) {
            settings_.databaseUrl = server_testing::SharedPostgresCluster().CreateDatabase();
        }
        if (GetParam() == Backend::Sqlite && !settings_.databaseUrl.empty()) GTEST_SKIP() << "SQLite only";
        // Longer than the test: the handlers stay held until the stall ends,
        // so what the clients hear comes from the handling deadline.
        settings_.databaseStatementTimeoutSeconds = 60;
        settings_.connections.handlingDeadlineSeconds = 5;
        settings_.connections.handlerThreads = 2 * kWaiting;
        StartServer();
    }
    void TearDown() override {
        EndStall();
        ServerTest::TearDown();
    }

    void Stall() {
        if (GetParam() == Backend::Postgres) {
            server_testing::SharedPostgresCluster().Freeze();
            return;
        }
        ASSERT_EQ(sqlite3_open(game_server::Database::FileIn(settings_.dataDirectory).c_str(), &holder_), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void EndStall() {
        if (GetParam() == Backend::Postgres) server_testing::SharedPostgresCluster().Thaw();
        if (holder_ != nullptr) {
            sqlite3_exec(holder_, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(holder_);
            holder_ = nullptr;
        }
    }

    std::future<Answer> Send(const std::string& method, const char* path) {
        return std::async(std::launch::async, [this, method, path] {
            httplib::Client client("127.0.0.1", Server().Port());
            client.set_read_timeout(kClientLimit);
            auto result = method == "GET" ? client.Get(path)
                                          : client.Post(path, {{"Authorization", "bWxv"}}, "boot", "text/plain");
            return result ? Answer{result->status, result->get_header_value("Retry-After")} : Answer{};
        });
    }

    void WaitForHandlers(std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + kClientLimit;
        while (std::chrono::steady_clock::now() < until) {
            if (Server().Connections().handling == count) return;
            std::this_thread::yield();
        }
        ADD_FAILURE() << "the server never had " << count << " handlers running";
    }

    sqlite3* holder_ = nullptr;
};

TEST_P(StalledDatabaseServerTest, EveryRequestIsAnsweredWithinTheDeadlineAndTheTopPageAsEver) {
    ASSERT_EQ(Http().Get(kTop)->status, 200);
    Stall();
    std::vector<std::future<Answer>> waiting;
    for (std::size_t i = 0; i < kWaiting; ++i) waiting.push_back(Send("POST", kBoot));
    WaitForHandlers(kWaiting);

    // The maintenance switch and the announced lists are kept: no database.
    for (int i = 0; i < 6; ++i) {
        auto top = Send("GET", kTop).get();
        EXPECT_EQ(top.status, 200) << "top page " << i;
    }

    clock_.AdvanceSeconds(5.1);
    for (auto& answer : waiting) {
        const Answer got = answer.get();
        EXPECT_EQ(got.status, 503);
        EXPECT_EQ(got.retryAfter, "5");
    }

    // Once the database answers again, so does everything; the late answers went nowhere.
    EndStall();
    EXPECT_EQ(Send("POST", kBoot).get().status, 200);
    EXPECT_EQ(Send("GET", kTop).get().status, 200);
}

INSTANTIATE_TEST_SUITE_P(Backends, StalledDatabaseServerTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& param) { return param.param == Backend::Sqlite ? "Sqlite" : "Postgres"; });

}  // namespace
