/*
 * Starts a demo server for each test, points a BackendDriver at it, and gives the tests a view of
 * the server's state that doesn't pass through the client. StoredUser, Outbox and SessionCount
 * each open the server's data directory as a database of their own for the length of one query.
 * CompleteMailLink reads the outbox that way, then posts the code it finds to the server over
 * HTTP.
 */
#include "tests/platform/backend/rest/server_backend_fixture.h"

#include <nlohmann/json.hpp>

#include "server/admin/admin_commands.h"
#include "server/backend/user_table.h"
#include "server/storage/database.h"

namespace rest_backend_testing {

void RestBackendServerTest::SetUp() {
    ServerTest::SetUp();
    // Set before StartServer so that the account is created with the password the tests log in
    // with.
    settings_.demoAccount->password = kDemoPassword;
    StartServer();
    // The base URL is that of the started server, so the driver can't be built any earlier.
    driver_ = std::make_unique<BackendDriver>(platform::RestBackendSettings::OnServer(Server().BaseUrl()).endpoint);
}

void RestBackendServerTest::TearDown() {
    // The client goes before the base fixture is torn down, and the log is searched last so that
    // lines written during both steps are covered.
    driver_.reset();
    ServerTest::TearDown();
    for (const auto& secret : {kDemoPassword, kNewPassword}) {
        EXPECT_FALSE(logs_.ContainsSubstring(secret)) << "a password reached the log";
    }
}

void RestBackendServerTest::LogInAsDemo() {
    const auto o = Run([&](auto done) { Client().LogIn(kDemoMail, kDemoPassword, std::move(done)); });
    ASSERT_EQ(o.Message(), std::nullopt);
}

std::optional<platform::BackendUser> RestBackendServerTest::StoredUser(const std::string& mail) {
    // KeepData matters here: the directory belongs to the running server, and its records are what
    // the caller wants to see.
    game_server::Database database(settings_.dataDirectory, game_server::Database::Start::KeepData);
    const auto user =
        database.Transaction([&](game_server::Connection& c) { return game_server::UserTable(c).FindByMail(mail); });
    if (!user) return std::nullopt;
    return platform::BackendUser{user->userName, user->objectId};
}

std::vector<game_server::OutboxMail> RestBackendServerTest::Outbox() {
    game_server::Database database(settings_.dataDirectory, game_server::Database::Start::KeepData);
    return game_server::AdminCommands(database).Outbox();
}

int RestBackendServerTest::SessionCount() {
    game_server::Database database(settings_.dataDirectory, game_server::Database::Start::KeepData);
    return database.Transaction([](game_server::Connection& c) {
        auto query = c.Prepare("SELECT COUNT(*) FROM user_sessions");
        // A missing row gives -1, which can't be mistaken for a real count of sessions.
        return query.Step() ? static_cast<int>(query.Int(0)) : -1;
    });
}

void RestBackendServerTest::CompleteMailLink(const std::string& mail, const std::string& password,
                                         const std::string& userName) {
    std::string link;
    for (const auto& sent : Outbox()) {
        // Later entries overwrite earlier ones, so the last match in outbox order is used.
        if (sent.recipient == mail) link = sent.link;
    }
    ASSERT_NE(link.find("code="), std::string::npos) << "no link mailed to " << mail;
    // The code is everything after the five characters of "code=", so a link ending in "code=abc"
    // yields "abc".
    const nlohmann::json body{
        {"code", link.substr(link.find("code=") + 5)}, {"password", password}, {"userName", userName}};
    const auto result = Http().Post("/backend/v1/completeMailLink", body.dump(), "application/json");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
}

}  // namespace rest_backend_testing
