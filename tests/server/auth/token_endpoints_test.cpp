/*
 * Follows an API token through its life against a running server: issued at boot, accepted by the
 * game endpoints, expired by the clock or by an operator, traded for a new one by a refresh, and
 * forgotten after a reset. Ready is the probe for whether a token is in force, and Refresh makes
 * the trade. Tests call StartServer again to restart the server on the same data or with changed
 * settings. They move time by advancing clock_, so limits are checked to the second without
 * waiting.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "server/admin/admin_commands.h"
#include "server/auth/token_service.h"
#include "server/detail/base64.h"
#include "server/storage/database.h"
#include "tests/server/support/server_test.h"
#include "tests/support/log_capture.h"

namespace {

using game_server::detail::EncodeBase64;
using server_testing::ServerTest;

constexpr const char* kBoot = "native_app/na_auth_boot.php";
constexpr const char* kRefresh = "native_app/na_auth_refresh_token.php";
constexpr const char* kReady = "payment/na_purchase_ready.php?opensocial_viewer_id=device-1";

class TokenEndpointsTest : public ServerTest {
protected:
    // The lifetime is set after the base class has done its part and before StartServer, so that
    // the server starts with it. The expiry tests count on these 600 seconds.
    void SetUp() override {
        ServerTest::SetUp();
        settings_.tokenLifetimeSeconds = 600;
        StartServer();
    }

    // Returns the HTTP status, or -1 if no answer came. The request has a side effect: it names
    // the viewer device-1 for the token's session.
    int Ready(const std::string& token) {
        auto result = GameGet(kReady, AuthorizedBy(token));
        return result ? result->status : -1;
    }

    // Uses EXPECT because the ASSERT macros do not compile in a function that returns a value. The
    // returned body is a new token only when the status is 200; callers that expect 401 drop it.
    std::string Refresh(const std::string& token, int expectedStatus = 200) {
        auto result = GamePost(kRefresh, "some refresh data", AuthorizedBy(token));
        EXPECT_TRUE(result);
        if (!result) return {};
        EXPECT_EQ(result->status, expectedStatus);
        return result->body;
    }
};

// 64 hex digits stand for 32 bytes. The second boot must leave the first token in force, so both
// are probed after both boots.
TEST_F(TokenEndpointsTest, BootWithTheCredentialIssuesARandomTokenThatTheApiAccepts) {
    const std::string first = Boot();
    const std::string second = Boot();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{64}"))) << "token of unexpected form";
    EXPECT_NE(first, second);
    EXPECT_EQ(Ready(first), 200);
    EXPECT_EQ(Ready(second), 200);
}

// The credential is in the header, so a boot has to work without a body.
TEST_F(TokenEndpointsTest, BootWithoutBodyComesAsGetAndWorksAlike) {
    auto result = GameGet(kBoot, {{"Authorization", "bWxv"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(Ready(result->body), 200);
}

// A wrong credential is answered with 403, unlike the 401 that the API endpoints give for a bad
// token. The body is checked as well, so that a refusal cannot carry something shaped like a
// token.
TEST_F(TokenEndpointsTest, BootIsRefusedWithAnythingButTheCredential) {
    struct Case {
        const char* name;
        // nullopt sends no header at all, while an empty string sends the header without a value.
        std::optional<std::string> authorization;
    };
    // In the non-canonical case the single '=' leaves the two lowest bits of the third character
    // unused. 'x' has the Base64 value 49, binary 110001, so these bits are 01 where the canonical
    // form has 00.
    const std::vector<Case> cases = {
        {"no header", std::nullopt},
        {"empty", ""},
        {"other bytes", EncodeBase64("mlp")},
        {"credential with one more byte", EncodeBase64("mlo!")},
        {"credential cut short", EncodeBase64("ml")},
        {"credential in the clear", "mlo"},
        {"not Base64", "bW$v"},
        {"non-canonical Base64", "bWx="},
        {"bearer scheme", "Bearer bWxv"},
    };
    for (const auto& c : cases) {
        httplib::Headers headers;
        if (c.authorization) headers.emplace("Authorization", *c.authorization);
        auto result = GamePost(kBoot, "some boot data", headers);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->status, 403) << c.name;
        EXPECT_THAT(result->body, testing::Not(testing::MatchesRegex("[0-9a-f]{64}"))) << c.name;
    }
}

// Another credential replaces the default one and is not added to it: the default is refused here.
TEST_F(TokenEndpointsTest, TheBootCredentialIsASetting) {
    StartServer([](game_server::ServerSettings& s) { s.bootCredential = "xyz"; });
    auto refused = GamePost(kBoot, "some boot data", {{"Authorization", "bWxv"}});
    auto accepted = GamePost(kBoot, "some boot data", {{"Authorization", EncodeBase64("xyz")}});
    ASSERT_TRUE(refused && accepted);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(accepted->status, 200);
}

// Five kinds of bad authorization against five endpoints make 25 requests. The known token sent
// without Base64 shows that the encoding is required. The POST body "{}" names no ticket or
// product, so the 401 has to take precedence over any complaint about the body.
TEST_F(TokenEndpointsTest, EveryApiEndpointAnswers401WithoutAKnownToken) {
    const std::string known = Boot();
    struct Auth {
        const char* name;
        httplib::Headers headers;
    };
    const std::vector<Auth> auths = {
        {"no header", {}},
        {"unknown token", AuthorizedBy(std::string(64, 'a'))},
        {"token in the clear", {{"Authorization", known}}},
        {"not Base64", {{"Authorization", "%%%"}}},
        {"boot credential", {{"Authorization", "bWxv"}}},
    };
    const std::vector<std::pair<std::string, std::string>> endpoints = {
        {"GET", kReady},
        {"POST", "payment/na_purchase_ticket.php"},
        {"POST", "payment/na_purchase.php"},
        {"POST", "payment/na_purchase_paid.php"},
        {"POST", "payment/na_purchase_cancel.php"},
    };
    for (const auto& [method, path] : endpoints) {
        for (const auto& auth : auths) {
            auto result = method == "GET" ? GameGet(path, auth.headers) : GamePost(path, "{}", auth.headers);
            ASSERT_TRUE(result) << path << " " << auth.name;
            EXPECT_EQ(result->status, 401) << path << " " << auth.name;
        }
    }
}

// The lifetime ends at the limit itself: of 600 seconds, the token still works at 599 and is
// refused at 600.
TEST_F(TokenEndpointsTest, ATokenExpiresAfterItsLifetime) {
    const std::string token = Boot();
    clock_.AdvanceSeconds(599);
    EXPECT_EQ(Ready(token), 200);
    clock_.AdvanceSeconds(1);
    EXPECT_EQ(Ready(token), 401);
}

// Expiry ends the use of a token but not its session. After 3600 seconds, far past its 600, the
// token can still be traded.
TEST_F(TokenEndpointsTest, RefreshTradesAnExpiredTokenForANewOneOfTheSameSession) {
    const std::string token = Boot();
    ASSERT_EQ(Ready(token), 200);  // names the viewer "device-1"
    clock_.AdvanceSeconds(3600);
    ASSERT_EQ(Ready(token), 401);

    const std::string renewed = Refresh(token);
    EXPECT_NE(renewed, token);
    EXPECT_EQ(Ready(renewed), 200);
    // The session kept its viewer: a ticket needs no new product list.
    auto ticket = GamePost("payment/na_purchase_ticket.php", "100_gold_coins", AuthorizedBy(renewed));
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->status, 200);
}

// The clock does not move here, so the old token is refused because of the trade and not because
// of its age.
TEST_F(TokenEndpointsTest, RefreshWorksOnAValidTokenAndRetiresIt) {
    const std::string token = Boot();
    const std::string renewed = Refresh(token);
    EXPECT_TRUE(std::regex_match(renewed, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(Ready(renewed), 200);
    EXPECT_EQ(Ready(token), 401) << "a retired token opens nothing";
}

// Needs a grace of more than 3600 seconds in the settings that the fixture starts with, since the
// repeats come that long after the first trade.
TEST_F(TokenEndpointsTest, ARepeatedRefreshOfARetiredTokenIsAnsweredWithTheSameNewTokenDuringTheGrace) {
    const std::string token = Boot();
    const std::string renewed = Refresh(token);
    // The device lost the answer and asks again, later, after a restart of the server too.
    clock_.AdvanceSeconds(3600);
    // A repeat hands out the token of the first trade but does not renew its lifetime. That is why
    // renewed is refused below: it was issued 3600 seconds ago and lives for 600.
    EXPECT_EQ(Refresh(token), renewed);
    StartServer();
    EXPECT_EQ(Refresh(token), renewed);
    EXPECT_EQ(Ready(token), 401);
    EXPECT_EQ(Ready(renewed), 401) << "expired meanwhile: it is refreshed as usual";
    // This trade moves the session on by one token. From here on renewed is the retired token
    // whose refresh can be repeated, and the first token is two steps behind.
    const std::string next = Refresh(renewed);
    EXPECT_EQ(Ready(next), 200);
    // Once the new token was traded in turn, the old one has nothing left to give.
    Refresh(token, 401);
    EXPECT_EQ(Refresh(renewed), next);
}

// The grace counts from the trade, and the repeat at 59 seconds does not extend it: at 60 the old
// token is refused. The new token is then only 60 seconds into its 600.
TEST_F(TokenEndpointsTest, ARetiredTokenIsRefusedAfterTheGrace) {
    StartServer([](game_server::ServerSettings& s) { s.refreshGraceSeconds = 60; });
    const std::string token = Boot();
    const std::string renewed = Refresh(token);
    clock_.AdvanceSeconds(59);
    EXPECT_EQ(Refresh(token), renewed);
    clock_.AdvanceSeconds(1);
    Refresh(token, 401);
    EXPECT_EQ(Ready(renewed), 200) << "the new token lives on";
}

// The setting is a count: with 1, the first refresh loses its answer and the next one is answered.
TEST_F(TokenEndpointsTest, InTheDropFaultModeTheRefreshIsCommittedAndItsAnswerLostAndARepeatRecoversIt) {
    StartServer([](game_server::ServerSettings& s) { s.dropRefreshAnswers = 1; });
    const std::string token = Boot();
    auto lost = GamePost(kRefresh, "some refresh data", AuthorizedBy(token));
    // The loss may show as a failed request or as an answer with an empty body; the test takes
    // either.
    EXPECT_TRUE(!lost || lost->body.empty()) << "no token came back";
    EXPECT_EQ(Ready(token), 401) << "the trade was committed";
    const std::string renewed = Refresh(token);
    EXPECT_EQ(Ready(renewed), 200);
    EXPECT_EQ(Refresh(token), renewed) << "the fault hits the first refresh only";
}

// Covers a missing header, a properly encoded token that was never issued, and a value that is not
// Base64.
TEST_F(TokenEndpointsTest, RefreshRefusesUnknownTokens) {
    for (const auto& headers : std::vector<httplib::Headers>{{}, AuthorizedBy("never issued"), {{"Authorization", "???"}}}) {
        auto result = GamePost(kRefresh, "some refresh data", headers);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 401);
    }
}

TEST_F(TokenEndpointsTest, TheAdminCommandExpiresEveryTokenAtOnceAndRefreshStillWorks) {
    const std::string a = Boot();
    const std::string b = Boot();
    {
        // A second connection, as the admin command of another process opens.
        game_server::Database database(settings_.Storage(), game_server::Database::Start::KeepData);
        // The database is opened with KeepData because the sessions must still be there for the
        // refresh below. The block closes this connection before the server is asked again.
        game_server::AdminCommands(database).ExpireTokens();
    }
    EXPECT_EQ(Ready(a), 401);
    EXPECT_EQ(Ready(b), 401);
    EXPECT_EQ(Ready(Refresh(a)), 200);
    // Tokens issued after the command live their full lifetime.
    const std::string c = Boot();
    EXPECT_EQ(Ready(c), 200);
}

TEST_F(TokenEndpointsTest, NoTokenOrAuthorizationValueReachesTheLogOrTheDatabaseFile) {
    // The capture has to begin before the first token exists. The test then makes accepted and
    // refused requests, as either path could write the header to the log.
    testing_support::LogCapture log;
    const std::string token = Boot();
    const std::string renewed = Refresh(token);
    Ready(renewed);
    Ready(token);
    // The server is stopped before its files are read, so that it no longer writes to them.
    StopServer();

    // The Base64 forms are searched for too, since a logged header would hold those and not the
    // raw tokens.
    for (const auto& secret : {token, renewed, EncodeBase64(token), EncodeBase64(renewed), std::string("bWxv")}) {
        EXPECT_FALSE(log.ContainsSubstring(secret));
    }
    for (const auto& file : DatabaseFiles()) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(bytes.find(token), std::string::npos) << file;
        EXPECT_EQ(bytes.find(renewed), std::string::npos) << file;
    }
}

// The clock stands still, so the 401 after the reset is not expiry. The refused refresh shows that
// the session is gone as well, because a token that had merely expired could still be traded.
TEST_F(TokenEndpointsTest, TokensSurviveARestartOnTheSameDataAndResetForgetsThem) {
    const std::string token = Boot();
    StartServer();
    EXPECT_EQ(Ready(token), 200);
    StartServer([](game_server::ServerSettings& s) { s.reset = true; });
    EXPECT_EQ(Ready(token), 401);
    Refresh(token, 401);
}

}  // namespace
