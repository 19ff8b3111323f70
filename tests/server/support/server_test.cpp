/*
 * Gives each test its own game server and an HTTP client connected to it. SetUp only prepares
 * settings_; the test calls StartServer when it is ready, and the request helpers need that call
 * first because they use the client it creates. The settings, and with them the stored data, stay
 * the same across restarts within a test.
 */
#include "tests/server/support/server_test.h"

#include "server/detail/base64.h"
#include "tests/server/support/postgres_cluster.h"

namespace server_testing {

game_server::ReceiptVerifier RefuseEveryReceipt() {
    return [](std::string_view) -> std::optional<game_server::VerifiedReceipt> { return std::nullopt; };
}

void ServerTest::SetUp() {
    settings_.dataDirectory = scratch_ / "data";
    // Few rounds keep sanitizer runs quick; the scheme is the same.
    settings_.passwordIterations = 1000;
    if (TestsRunOnPostgres()) settings_.databaseUrl = SharedPostgresCluster().CreateDatabase();
}

void ServerTest::TearDown() {
    // The server goes first, since PostgreSQL ordinarily refuses to drop a database that still has
    // connections.
    StopServer();
    if (!settings_.databaseUrl.empty()) SharedPostgresCluster().DropDatabase(settings_.databaseUrl);
}

void ServerTest::StartServer(Adjust adjust) {
    StopServer();
    // The adjustment works on a copy, so it holds for this start only and the next one begins from
    // settings_ again.
    auto settings = settings_;
    if (adjust) adjust(settings);
    server_ = std::make_unique<game_server::GameServer>(settings, clock_, verifier_);
    server_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
    client_->set_connection_timeout(std::chrono::seconds(5));
    client_->set_read_timeout(std::chrono::seconds(10));
}

void ServerTest::StopServer() {
    client_.reset();
    server_.reset();
}

std::string ServerTest::Boot() {
    auto result = GamePost("native_app/na_auth_boot.php", "some boot data", {{"Authorization", "bWxv"}});
    EXPECT_TRUE(result);
    // EXPECT_TRUE does not end the function, so a request without an answer must leave here before
    // result is dereferenced.
    if (!result) return {};
    EXPECT_EQ(result->status, 200);
    return result->body;
}

httplib::Headers ServerTest::AuthorizedBy(const std::string& token) {
    // The token "abc" is sent as "YWJj".
    return {{"Authorization", game_server::detail::EncodeBase64(token)}};
}

httplib::Result ServerTest::GameGet(const std::string& relativePath, const httplib::Headers& headers) {
    return client_->Get(("/tq_mirlo/" + relativePath).c_str(), headers);
}

httplib::Result ServerTest::GamePost(const std::string& relativePath, const std::string& body,
                                     const httplib::Headers& headers) {
    return client_->Post(("/tq_mirlo/" + relativePath).c_str(), headers, body, "text/plain");
}

std::vector<std::filesystem::path> ServerTest::DatabaseFiles() {
    if (!settings_.databaseUrl.empty()) return SharedPostgresCluster().DataFiles();
    std::vector<std::filesystem::path> files;
    // Lists the directory's direct entries only, without descending into subdirectories.
    for (const auto& entry : std::filesystem::directory_iterator(settings_.dataDirectory)) files.push_back(entry.path());
    return files;
}

std::string ServerTest::BootAsViewer(const std::string& viewerId) {
    const std::string token = Boot();
    auto ready = GameGet("payment/na_purchase_ready.php?opensocial_viewer_id=" + viewerId, AuthorizedBy(token));
    EXPECT_TRUE(ready);
    if (ready) {
        EXPECT_EQ(ready->status, 200);
    }
    return token;
}

}  // namespace server_testing
