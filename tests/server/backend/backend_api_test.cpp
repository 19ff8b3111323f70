/*
 * Drives the account API of a running server over HTTP: log-in, log-out, sign-up and password
 * reset by mailed link, and deletion. Call turns a request into a status and a JSON body, and the
 * other helpers build on it. Mailed codes are read from the outbox in the server's own storage, so
 * a test can follow a link without real mail. Waits and expiry are reached by moving the fixture's
 * clock, not by sleeping. The last test checks the password hasher directly, without a server.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <string>

#include "server/admin/admin_commands.h"
#include "server/backend/password_hasher.h"
#include "server/storage/database.h"
#include "tests/server/support/server_test.h"
#include "tests/support/log_capture.h"

namespace {

using nlohmann::json;
using server_testing::ServerTest;
using testing::HasSubstr;
using testing::StartsWith;

// The status stays -1 when no HTTP answer came, so such a failure cannot pass for a real status.
struct Answer {
    int status = -1;
    json body;
};

class ServerBackendApiTest : public ServerTest {
protected:
    // The base fixture has to be set up before the server can start. Tests may then call the API
    // at once.
    void SetUp() override {
        ServerTest::SetUp();
        StartServer();
    }

    // A method other than GET or DELETE is sent as POST, and only POST sends the body. An empty
    // session key leaves the header out altogether, which is how the tests ask without a session.
    Answer Call(const std::string& method, const std::string& path, const json& body = json::object(),
                const std::string& sessionKey = {}) {
        httplib::Headers headers;
        if (!sessionKey.empty()) headers.emplace("X-Mirlo-Session", sessionKey);
        const std::string url = "/backend/v1/" + path;
        httplib::Result result = method == "GET"      ? Http().Get(url.c_str(), headers)
                                 : method == "DELETE" ? Http().Delete(url.c_str(), headers)
                                                      : Http().Post(url.c_str(), headers, body.dump(), "application/json");
        if (!result) return {};
        // With exceptions turned off, a body that is not JSON, such as an HTML page, becomes a
        // discarded value instead of ending the test with a throw.
        return Answer{result->status, json::parse(result->body, nullptr, false)};
    }

    Answer LogIn(const std::string& mail, const std::string& password) {
        return Call("POST", "login", {{"mail", mail}, {"password", password}});
    }

    // The code in the link of the newest mail to `mail`.
    std::string CodeMailedTo(const std::string& mail) {
        // This is a second opening of the storage the server is using, so it must be told to keep
        // the data.
        game_server::Database database(settings_.Storage(), game_server::Database::Start::KeepData);
        std::string code;
        // The loop does not stop at a match: a later mail to the same address replaces the code of
        // an earlier one. Without a match the code stays empty.
        for (const auto& sent : game_server::AdminCommands(database).Outbox()) {
            if (sent.recipient != mail) continue;
            EXPECT_THAT(sent.link, StartsWith(Server().Origin() + "/backend/v1/mail_link?code="));
            EXPECT_THAT(sent.body, HasSubstr(sent.link));
            // Skips the five characters of "code=" and takes the rest of the link, so the code has
            // to be the link's last parameter.
            code = sent.link.substr(sent.link.find("code=") + 5);
        }
        return code;
    }

    // Runs the whole sign-up: request the mail, read its code, complete the link. Returns the new
    // user's objectId, or an empty string if the answer has none.
    std::string SignUp(const std::string& mail, const std::string& password, const std::string& userName) {
        EXPECT_EQ(Call("POST", "requestAuthenticationMail", {{"mail", mail}}).status, 200);
        const auto done = Call("POST", "completeMailLink",
                               {{"code", CodeMailedTo(mail)}, {"password", password}, {"userName", userName}});
        EXPECT_EQ(done.status, 200);
        return done.body.value("objectId", "");
    }
};

TEST_F(ServerBackendApiTest, TheDemoAccountLogsInAndIsTheCurrentUser) {
    const auto login = LogIn("demo@mirlo.test", "mirlo-demo");
    ASSERT_EQ(login.status, 200);
    const std::string key = login.body["sessionKey"];
    const auto me = Call("GET", "users/me", {}, key);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.body["objectId"], login.body["objectId"]);
    EXPECT_EQ(me.body["userName"], "demo");
    EXPECT_EQ(me.body["mail"], "demo@mirlo.test");
    // The session key is handed out at log-in and is not repeated here.
    EXPECT_FALSE(me.body.contains("sessionKey"));
}

// The same status and message for a known and an unknown address keep the answer from telling
// which addresses are registered. Empty input gets this refusal too, not a 400.
TEST_F(ServerBackendApiTest, AWrongPasswordAndAnUnknownMailGetTheSameRefusal) {
    const auto wrongPassword = LogIn("demo@mirlo.test", "mirlo-demo!");
    const auto unknownMail = LogIn("nobody@mirlo.test", "mirlo-demo");
    const auto empty = LogIn("", "");
    for (const auto& answer : {wrongPassword, unknownMail, empty}) {
        EXPECT_EQ(answer.status, 401);
        EXPECT_EQ(answer.body["message"], "mail address or password is wrong");
    }
}

TEST_F(ServerBackendApiTest, RepeatedFailedLogInsWaitAGrowingTimeForKnownAndUnknownMailAlike) {
    // The number of free failures is read from the defaults, so the loop follows if they change.
    const auto defaults = game_server::LoginThrottleSettings{};
    for (const std::string mail : {"demo@mirlo.test", "nobody@mirlo.test"}) {
        for (int i = 0; i < defaults.failuresPerAccount; ++i) {
            ASSERT_EQ(LogIn(mail, "guess-" + std::to_string(i)).status, 401) << mail << " guess " << i;
        }
        // Blocked now: even the right password waits, with the backend's error shape.
        const auto blocked = LogIn(mail, "mirlo-demo");
        EXPECT_EQ(blocked.status, 429) << mail;
        EXPECT_EQ(blocked.body["code"], 429);
        EXPECT_EQ(blocked.body["message"], "too many failed log-ins: try again in 1 s");
        // Call drops the headers, so Retry-After needs a raw request. It still says 1 although
        // this is another blocked attempt: being turned away does not lengthen the wait.
        auto raw = Http().Post("/backend/v1/login", json{{"mail", mail}, {"password", "x"}}.dump(), "application/json");
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->get_header_value("Retry-After"), "1");
    }
    // The wait passes on the server's clock; the next failure doubles it.
    clock_.AdvanceSeconds(1);
    // After the second has passed one attempt is let through and judged as usual, hence 401 and
    // not 429. Its failure brings the 2 s wait seen on the next line.
    EXPECT_EQ(LogIn("nobody@mirlo.test", "again").status, 401);
    EXPECT_EQ(LogIn("nobody@mirlo.test", "again").body["message"], "too many failed log-ins: try again in 2 s");
    const auto demo = LogIn("demo@mirlo.test", "mirlo-demo");
    EXPECT_EQ(demo.status, 200) << "the account's own wait is over and the address is below its limit";
}

// Two log-ins of one account give two independent sessions. Logging out again with the ended key,
// or with none, is refused with 401.
TEST_F(ServerBackendApiTest, LogOutEndsTheSessionOnly) {
    const std::string first = LogIn("demo@mirlo.test", "mirlo-demo").body["sessionKey"];
    const std::string second = LogIn("demo@mirlo.test", "mirlo-demo").body["sessionKey"];
    EXPECT_EQ(Call("POST", "logout", {}, first).status, 200);
    EXPECT_EQ(Call("GET", "users/me", {}, first).status, 401);
    EXPECT_EQ(Call("GET", "users/me", {}, second).status, 200);
    EXPECT_EQ(Call("POST", "logout", {}, first).status, 401);
    EXPECT_EQ(Call("POST", "logout").status, 401);
}

TEST_F(ServerBackendApiTest, SignUpByMailLinkCreatesTheUserAndTheLinkWorksOnce) {
    const std::string objectId = SignUp("new@mirlo.test", "s3cret", "newcomer");
    EXPECT_THAT(objectId, testing::MatchesRegex("[0-9a-f]{16}"));
    const auto login = LogIn("new@mirlo.test", "s3cret");
    ASSERT_EQ(login.status, 200);
    EXPECT_EQ(login.body["objectId"], objectId);
    EXPECT_EQ(login.body["userName"], "newcomer");

    // The mail stays in the outbox, so this sends the same code a second time. The refusal must
    // also leave the first password in place.
    const auto again = Call("POST", "completeMailLink",
                            {{"code", CodeMailedTo("new@mirlo.test")}, {"password", "other"}, {"userName", "x"}});
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(LogIn("new@mirlo.test", "other").status, 401);
}

// Opening the page must not use up the code, since the form's post needs it afterwards. The form's
// fields are URL-encoded and it says user_name where the JSON call says userName.
TEST_F(ServerBackendApiTest, TheMailLinkPageShowsAFormAndItsPostCompletesTheSignUp) {
    ASSERT_EQ(Call("POST", "requestAuthenticationMail", {{"mail", "page@mirlo.test"}}).status, 200);
    const std::string code = CodeMailedTo("page@mirlo.test");
    auto form = Http().Get(("/backend/v1/mail_link?code=" + code).c_str());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 200);
    EXPECT_THAT(form->body, HasSubstr("name=\"password\""));
    auto done = Http().Post("/backend/v1/mail_link",
                            httplib::Params{{"code", code}, {"password", "pw"}, {"user_name", "paged"}});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200);
    EXPECT_EQ(LogIn("page@mirlo.test", "pw").body.value("userName", ""), "paged");
    auto unknown = Http().Get("/backend/v1/mail_link?code=nope");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

TEST_F(ServerBackendApiTest, SignUpMailsGoOnlyToWellFormedUnregisteredAddresses) {
    // A registered address gives 409 and a malformed one 400. The malformed ones cover a missing
    // or doubled at sign, a space, and nothing before or after the sign.
    const std::vector<std::pair<std::string, int>> cases = {
        {"demo@mirlo.test", 409}, {"", 400},          {"no-at-sign", 400}, {"two@@mirlo.test", 400},
        {"a b@mirlo.test", 400},  {"@mirlo.test", 400}, {"x@", 400},        {"fine@mirlo.test", 200},
    };
    for (const auto& [mail, status] : cases) {
        EXPECT_EQ(Call("POST", "requestAuthenticationMail", {{"mail", mail}}).status, status) << mail;
    }
}

TEST_F(ServerBackendApiTest, AMailLinkIsGoodForADay) {
    ASSERT_EQ(Call("POST", "requestAuthenticationMail", {{"mail", "late@mirlo.test"}}).status, 200);
    // This is 86401 seconds, one more than a day, so the code is just past its time.
    clock_.AdvanceSeconds(24 * 60 * 60 + 1);
    const auto late = Call("POST", "completeMailLink",
                           {{"code", CodeMailedTo("late@mirlo.test")}, {"password", "pw"}, {"userName", ""}});
    EXPECT_EQ(late.status, 404);
}

// Sign-up and reset finish through the same completeMailLink call. The old session is opened
// before the reset, so that its end can be seen afterwards.
TEST_F(ServerBackendApiTest, PasswordResetChangesThePasswordAndEndsOldSessions) {
    EXPECT_EQ(Call("POST", "requestPasswordReset", {{"mail", "nobody@mirlo.test"}}).status, 404);
    const std::string oldKey = LogIn("demo@mirlo.test", "mirlo-demo").body["sessionKey"];
    ASSERT_EQ(Call("POST", "requestPasswordReset", {{"mail", "demo@mirlo.test"}}).status, 200);
    const auto reset = Call("POST", "completeMailLink",
                            {{"code", CodeMailedTo("demo@mirlo.test")}, {"password", "fresh"}, {"userName", ""}});
    ASSERT_EQ(reset.status, 200);
    EXPECT_EQ(LogIn("demo@mirlo.test", "mirlo-demo").status, 401);
    EXPECT_EQ(LogIn("demo@mirlo.test", "fresh").status, 200);
    EXPECT_EQ(Call("GET", "users/me", {}, oldKey).status, 401);
}

TEST_F(ServerBackendApiTest, OnlyTheLoggedInUserCanBeDeleted) {
    const std::string otherId = SignUp("other@mirlo.test", "pw", "other");
    const auto login = LogIn("demo@mirlo.test", "mirlo-demo");
    const std::string key = login.body["sessionKey"];
    const std::string demoId = login.body["objectId"];
    // A valid session for another user's id gives 403, while no session at all gives 401. Both
    // refusals come before the real deletion, which ends the session they rely on.
    EXPECT_EQ(Call("DELETE", "users/" + otherId, {}, key).status, 403);
    EXPECT_EQ(Call("DELETE", "users/" + demoId).status, 401);
    EXPECT_EQ(Call("DELETE", "users/" + demoId, {}, key).status, 200);
    EXPECT_EQ(Call("GET", "users/me", {}, key).status, 401);
    EXPECT_EQ(LogIn("demo@mirlo.test", "mirlo-demo").status, 401);
    EXPECT_EQ(LogIn("other@mirlo.test", "pw").status, 200);
    // The address is free for a new sign-up.
    EXPECT_EQ(Call("POST", "requestAuthenticationMail", {{"mail", "demo@mirlo.test"}}).status, 200);
}

TEST_F(ServerBackendApiTest, PasswordsAndSessionKeysAreNeverKeptOrLoggedInTheClear) {
    testing_support::LogCapture log;
    SignUp("clear@mirlo.test", "visible-password", "clear");
    const std::string key = LogIn("clear@mirlo.test", "visible-password").body["sessionKey"];
    // The server is stopped first so that its files are read after it has finished with them.
    StopServer();
    // The files are searched as raw bytes for the demo password, the new user's password and a
    // session key that was really issued.
    for (const auto& secret : {std::string("visible-password"), std::string("mirlo-demo"), key}) {
        EXPECT_FALSE(log.ContainsSubstring(secret)) << secret;
        for (const auto& file : DatabaseFiles()) {
            std::ifstream in(file, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            EXPECT_EQ(bytes.find(secret), std::string::npos) << file;
        }
    }
}

TEST(PasswordHasherTest, HashesAreSaltedAndVerifyOnlyTheirPassword) {
    const game_server::PasswordHasher hasher(1000);
    const std::string a = hasher.Hash("pw");
    const std::string b = hasher.Hash("pw");
    EXPECT_NE(a, b);
    // The parts are the scheme, the rounds, a salt of 16 bytes as 32 hex digits and a hash of 32
    // bytes as 64. The salt is why two hashes of one password differ.
    EXPECT_THAT(a, testing::MatchesRegex("pbkdf2-sha256\\$1000\\$[0-9a-f]{32}\\$[0-9a-f]{64}"));
    EXPECT_TRUE(hasher.Verify("pw", a));
    EXPECT_TRUE(game_server::PasswordHasher(5).Verify("pw", a)) << "rounds come from the stored hash";
    EXPECT_FALSE(hasher.Verify("pW", a));
    // Stored text that cannot be read must count as a mismatch, not throw: nothing at all, a
    // missing part, another scheme, and rounds that are no number or zero.
    for (const char* broken : {"", "pbkdf2-sha256$1000$aa", "md5$1$aa$bb", "pbkdf2-sha256$x$aa$bb", "pbkdf2-sha256$0$aa$bb"}) {
        EXPECT_FALSE(hasher.Verify("pw", broken)) << broken;
    }
}

}  // namespace
