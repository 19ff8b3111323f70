/*
 * Puts game endpoints into maintenance on a running test server and checks which requests then get
 * the 599 page. The fixture fetches a viewer's token before any switch is thrown; the tests then
 * throw one, through the server or through a second database connection, and send requests,
 * several of them from one shared endpoint list. The switch is kept in storage, so it outlasts the
 * server object and can be changed from outside.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/admin/admin_commands.h"
#include "server/maintenance/maintenance_switch.h"
#include "server/storage/database.h"
#include "tests/server/support/server_test.h"

namespace {

using server_testing::ServerTest;
using testing::HasSubstr;

constexpr int kMaintenance = 599;
// The form in which the switch keeps an endpoint's name: relative to the game's root, with no
// leading slash and no query.
constexpr const char* kTicket = "payment/na_purchase_ticket.php";

// The path is relative to the game's root and may carry a query, unlike the name given to
// SwitchOn.
struct Endpoint {
    const char* method;
    std::string path;
};

// Built on the first call and shared by reference afterwards. An entry's method must be "GET" to
// be sent as one, since Call posts anything else.
const std::vector<Endpoint>& GameEndpoints() {
    static const std::vector<Endpoint> endpoints = {
        {"POST", "native_app/na_auth_boot.php"},
        {"POST", "native_app/na_auth_refresh_token.php"},
        {"GET", "payment/na_purchase_ready.php?opensocial_viewer_id=device-1"},
        {"POST", kTicket},
        {"POST", "payment/na_purchase.php"},
        {"POST", "payment/na_purchase_paid.php"},
        {"POST", "payment/na_purchase_cancel.php"},
        {"GET", "native_app/na_top.php?opensocial_viewer_id=device-1"},
        {"GET", "native_app/na_login.php"},
        {"GET", "index.php?opensocial_viewer_id=device-1"},
        {"GET", "mypage/index.php?opensocial_viewer_id=device-1"},
    };
    return endpoints;
}

class ServerMaintenanceTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        StartServer();
        // Fetched while the game is still open: the boot endpoint is itself in the list that full
        // maintenance closes.
        token_ = BootAsViewer("device-1");
    }

    httplib::Result Call(const Endpoint& endpoint) {
        const auto headers = AuthorizedBy(token_);
        // The std::string makes this compare the text; two plain char pointers would be compared
        // by address. Posts share one body, whether or not it suits the endpoint.
        return std::string(endpoint.method) == "GET" ? GameGet(endpoint.path, headers)
                                                     : GamePost(endpoint.path, "100_gold_coins", headers);
    }

    std::string token_;
};

TEST_F(ServerMaintenanceTest, EverythingAnswers599WithTheMaintenancePage) {
    Server().Maintenance().SwitchOnEverything();
    for (const auto& endpoint : GameEndpoints()) {
        auto result = Call(endpoint);
        ASSERT_TRUE(result) << endpoint.path;
        EXPECT_EQ(result->status, kMaintenance) << endpoint.path;
        EXPECT_THAT(result->body, HasSubstr("Under maintenance")) << endpoint.path;
        EXPECT_THAT(result->get_header_value("Content-Type"), HasSubstr("text/html")) << endpoint.path;
    }
}

TEST_F(ServerMaintenanceTest, OneChosenEndpointAloneAnswers599) {
    Server().Maintenance().SwitchOn(kTicket);
    for (const auto& endpoint : GameEndpoints()) {
        auto result = Call(endpoint);
        ASSERT_TRUE(result) << endpoint.path;
        if (endpoint.path == kTicket) {
            EXPECT_EQ(result->status, kMaintenance);
        } else {
            // Just "not 599" is asked of the other endpoints, so the test holds whatever they
            // answer to the shared body and token.
            EXPECT_NE(result->status, kMaintenance) << endpoint.path;
        }
    }
}

TEST_F(ServerMaintenanceTest, MaintenanceComesBeforeTheTokenCheck) {
    Server().Maintenance().SwitchOn(kTicket);
    // Sent without a token on purpose: if the token were checked first, the answer would be a
    // refusal and not 599.
    auto result = GamePost(kTicket, "100_gold_coins");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, kMaintenance);
}

// The ticket endpoint is covered twice, by the full switch and by its own. One SwitchOff must
// clear both, or the request would still get 599.
TEST_F(ServerMaintenanceTest, SwitchingOffRestoresEveryEndpoint) {
    Server().Maintenance().SwitchOnEverything();
    Server().Maintenance().SwitchOn(kTicket);
    Server().Maintenance().SwitchOff();
    auto ticket = GamePost(kTicket, "100_gold_coins", AuthorizedBy(token_));
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->status, 200);
}

TEST_F(ServerMaintenanceTest, TheBackendAndPathsOutsideTheGameAreNotAffected) {
    Server().Maintenance().SwitchOnEverything();
    auto login = Http().Post("/backend/v1/login", R"({"mail":"demo@mirlo.test","password":"mirlo-demo"})",
                             "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    // This path starts with the same letters as the game's root, /tq_mirlo, but is a different
    // directory. Matching by bare prefix would wrongly answer 599 here, where a plain 404 is due.
    auto outside = Http().Get("/tq_mirlo_other/index.php");
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->status, 404);
}

// The server keeps the switch it read for the state cache's time, so the
// change of another process shows once that has passed.
TEST_F(ServerMaintenanceTest, TheAdminCommandOfAnotherConnectionSwitchesTheRunningServer) {
    // A second connection to the storage the running server uses, opened so that the existing data
    // stays.
    game_server::Database database(settings_.Storage(), game_server::Database::Start::KeepData);
    game_server::AdminCommands admin(database);
    // Makes the server read the switch while it is off. Without this, the request for "kept" could
    // be the first to read it and would already see the change.
    ASSERT_EQ(GamePost(kTicket, "100_gold_coins", AuthorizedBy(token_))->status, 200);
    admin.MaintenanceOn("/" + std::string(kTicket));  // a leading slash names the same endpoint
    EXPECT_THAT(admin.MaintenanceScopes(), testing::ElementsAre(kTicket));
    // The clock has not moved since the server's last read, so this answer still follows the old
    // state.
    auto kept = GamePost(kTicket, "100_gold_coins", AuthorizedBy(token_));
    clock_.AdvanceSeconds(settings_.stateCacheSeconds);
    auto during = GamePost(kTicket, "100_gold_coins", AuthorizedBy(token_));
    admin.MaintenanceOff();
    // The server has now cached the "on" state, so switching off takes the same wait to show as
    // switching on did.
    clock_.AdvanceSeconds(settings_.stateCacheSeconds);
    auto after = GamePost(kTicket, "100_gold_coins", AuthorizedBy(token_));
    ASSERT_TRUE(kept && during && after);
    EXPECT_EQ(kept->status, 200) << "read less than the state cache's time ago";
    EXPECT_EQ(during->status, kMaintenance);
    EXPECT_EQ(after->status, 200);
}

TEST_F(ServerMaintenanceTest, TheSwitchIsKeptAcrossARestart) {
    Server().Maintenance().SwitchOnEverything();
    // Starts the server anew on the same settings, so the switch can come from nowhere but
    // storage. The request below carries no token, which does not matter because maintenance is
    // checked first.
    StartServer();
    auto result = GameGet("native_app/na_login.php");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, kMaintenance);
}

}  // namespace
