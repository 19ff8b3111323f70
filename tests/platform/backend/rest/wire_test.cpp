/*
 * Checks the client's HTTP side against a scripted server: the requests it sends, and how it takes
 * malformed, oversized, missing or late answers. A test scripts answers with Respond, runs
 * operations through the driver, then reads back what the server received. A request that is never
 * answered is scripted with Held, and the test waits for it to arrive before it acts. Timeouts run
 * on the manual clock, so they are reached by advancing that clock and not by waiting. After each
 * test the captured log is searched for the password and the session key.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "platform/backend/backend_operation.h"
#include "tests/platform/backend/rest/backend_driver.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_http_server.h"

namespace rest_backend_testing {
namespace {

using platform::BackendOperation;
using platform::BackendUser;
using testing_support::TestResponse;

const std::string kPassword = "wire-pass-8Jq2";
const std::string kSessionKey = "wire-session-5f0c9a7e";
// The key is spliced in from kSessionKey, so the header check and the log search look for the same
// text the client was sent.
const std::string kLoggedIn = R"({"objectId":"a1b2","userName":"wired","mail":"w@x.test","sessionKey":")" +
                              kSessionKey + R"("})";

// The REST client against a scripted loopback server: what goes on the wire
// and what the client makes of answers the demo server never gives.
class RestBackendWireTest : public ::testing::Test {
protected:
    explicit RestBackendWireTest(std::chrono::milliseconds timeout = std::chrono::seconds(30))
        : driver(server.Url("/backend/v1/"), timeout) {}

    void TearDown() override {
        for (const auto& secret : {kPassword, kSessionKey}) {
            EXPECT_FALSE(logs.ContainsSubstring(secret)) << "a secret reached the log";
        }
    }

    platform::RestBackendClient& Client() { return driver.Client(); }
    Outcome Run(const Operation& operation) { return driver.Run(operation); }

    // Scripts the answer itself, so a test can call it again after a deletion or log-out to get a
    // new session.
    void LogIn() {
        server.Respond("POST", "/backend/v1/login", TestResponse::Text(200, kLoggedIn));
        ASSERT_EQ(Run([&](auto done) { Client().LogIn("w@x.test", kPassword, std::move(done)); }).Message(),
                  std::nullopt);
    }

    // The order of these members matters. The driver is built from the server's URL and must come
    // after it; destruction runs in reverse, so the client is gone before the server, and the log
    // capture outlasts both.
    testing_support::LogCapture logs;
    testing_support::TestHttpServer server;
    BackendDriver driver;
};

TEST_F(RestBackendWireTest, EachOperationSendsItsRequestWithTheSessionOnlyWhereItBelongs) {
    // The wildcard answers whatever method arrives, so a wrong one shows up in the comparison
    // below and not as a failed operation.
    server.Respond("*", "/backend/v1/logout", TestResponse::Text(200, "{}"));
    server.Respond("*", "/backend/v1/requestAuthenticationMail", TestResponse::Text(200, "{}"));
    server.Respond("*", "/backend/v1/requestPasswordReset", TestResponse::Text(200, "{}"));
    server.Respond("*", "/backend/v1/users/a1b2", TestResponse::Text(200, "{}"));
    LogIn();
    EXPECT_EQ(Client().CurrentUser(), (BackendUser{"wired", "a1b2"}));
    // The deletion comes last because it ends the session. The sign-up and the reset are therefore
    // sent while a user is logged in, which makes the missing session header below meaningful.
    for (const Operation& call : std::vector<Operation>{
             [&](auto done) { Client().RequestAuthenticationMail("n@x.test", std::move(done)); },
             [&](auto done) { Client().RequestPasswordResetMail("w@x.test", std::move(done)); },
             [&](auto done) { Client().DeleteCurrentUser(std::move(done)); }}) {
        EXPECT_EQ(Run(call).Message(), std::nullopt);
    }
    EXPECT_EQ(Client().CurrentUser(), std::nullopt);
    // The deletion left nobody logged in, and a log-out without a session sends no request, so a
    // second log-in is needed to see one on the wire.
    LogIn();
    EXPECT_EQ(Run([&](auto done) { Client().LogOut(std::move(done)); }).Message(), std::nullopt);

    struct Expected {
        const char* method;
        const char* path;
        nlohmann::json body;  // null: no JSON body looked at
        bool withSession;
    };
    const std::vector<Expected> expected{
        {"POST", "/backend/v1/login", {{"mail", "w@x.test"}, {"password", kPassword}}, false},
        {"POST", "/backend/v1/requestAuthenticationMail", {{"mail", "n@x.test"}}, false},
        {"POST", "/backend/v1/requestPasswordReset", {{"mail", "w@x.test"}}, false},
        {"DELETE", "/backend/v1/users/a1b2", nullptr, true},
        {"POST", "/backend/v1/login", {{"mail", "w@x.test"}, {"password", kPassword}}, false},
        {"POST", "/backend/v1/logout", nullptr, true}};
    const auto received = server.Received();
    // Must stop the test on a mismatch, since the loop indexes both lists by the same position.
    ASSERT_EQ(received.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(received[i].method, expected[i].method);
        EXPECT_EQ(received[i].path, expected[i].path);
        EXPECT_EQ(received[i].query, "");
        if (!expected[i].body.is_null()) {
            // With exceptions turned off, a body that isn't JSON parses to a discarded value and
            // fails the comparison instead of throwing. EXPECT_TRUE prints just the expression, so
            // a failure doesn't write out the password.
            EXPECT_TRUE(nlohmann::json::parse(received[i].body, nullptr, false) == expected[i].body);
            ASSERT_TRUE(received[i].Header("Content-Type"));
            EXPECT_EQ(*received[i].Header("Content-Type"), "application/json");
        }
        // Header gives a null pointer when the header is absent, so presence is compared first and
        // the value is read only if there is one.
        const std::string* session = received[i].Header("X-Mirlo-Session");
        EXPECT_EQ(session != nullptr, expected[i].withSession);
        if (session) {
            EXPECT_TRUE(*session == kSessionKey) << "the log-in's session key";
        }
        EXPECT_EQ(received[i].Header("Authorization"), nullptr);
    }
}

// The id is the server's text and may hold characters that have a meaning in a URL. Sent as it is,
// "../a b/?c" would climb out of the users path and start a query. Escaped, the dots become %2E,
// the slashes %2F, the space %20 and the question mark %3F.
TEST_F(RestBackendWireTest, AnObjectIdStaysOnePathSegment) {
    server.Respond("POST", "/backend/v1/login",
                   TestResponse::Text(200, R"({"objectId":"../a b/?c","userName":"odd","sessionKey":"k"})"));
    ASSERT_EQ(Run([&](auto done) { Client().LogIn("w@x.test", kPassword, std::move(done)); }).Message(), std::nullopt);
    // No answer is scripted for the escaped path, so the server's 404 is expected here; what
    // counts is the path it received.
    EXPECT_EQ(Run([&](auto done) { Client().DeleteCurrentUser(std::move(done)); }).Message(),
              "backend answered HTTP 404");
    const auto received = server.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].path, "/backend/v1/users/%2E%2E%2Fa%20b%2F%3Fc");
    EXPECT_EQ(Client().CurrentUser(), (BackendUser{"odd", "../a b/?c"})) << "a 404 is no word on the session";
}

TEST_F(RestBackendWireTest, AnswersOtherThanTheApiPromisesEndInOneError) {
    struct Case {
        const char* what;
        BackendOperation operation;
        TestResponse answer;
        std::string error;
    };
    // The error is compared as a prefix, because the text after "backend not reachable: " may vary
    // with the cause. An answer with a usable message passes that message on, with its line break
    // turned into a space; one without is reported by its status. The redirect is reported too,
    // not followed. The large body has 2 * 1048576 bytes, twice the limit named in its error.
    const std::vector<Case> cases{
        {"log-in not JSON", BackendOperation::LogIn, TestResponse::Text(200, "welcome"), "backend answer is malformed"},
        {"log-in without key", BackendOperation::LogIn, TestResponse::Text(200, R"({"objectId":"a","userName":"n"})"),
         "backend answer is malformed"},
        {"log-in with an empty key", BackendOperation::LogIn,
         TestResponse::Text(200, R"({"objectId":"a","userName":"n","sessionKey":""})"), "backend answer is malformed"},
        {"log-in with a number for an id", BackendOperation::LogIn,
         TestResponse::Text(200, R"({"objectId":7,"userName":"n","sessionKey":"k"})"), "backend answer is malformed"},
        {"log-in an array", BackendOperation::LogIn, TestResponse::Text(200, "[]"), "backend answer is malformed"},
        {"log-in not UTF-8", BackendOperation::LogIn,
         TestResponse::Text(200, "{\"objectId\":\"a\",\"userName\":\"\xff\",\"sessionKey\":\"k\"}"),
         "backend answer is malformed"},
        {"log-in redirected", BackendOperation::LogIn, TestResponse::Text(302, "", {{"Location", "/elsewhere"}}),
         "backend answered HTTP 302"},
        {"sign-up answered by a portal page", BackendOperation::RequestAuthenticationMail,
         TestResponse::Text(200, "<html>sign in to the wifi</html>"), "backend answer is malformed"},
        {"reset failing without a message", BackendOperation::RequestPasswordResetMail,
         TestResponse::Text(500, "oops"), "backend answered HTTP 500"},
        {"reset failing with a message", BackendOperation::RequestPasswordResetMail,
         TestResponse::Text(503, R"({"code":503,"message":"down for\nrepair"})"), "down for repair"},
        {"sign-up with an unknown refusal", BackendOperation::RequestAuthenticationMail,
         TestResponse::Text(429, R"({"code":429,"message":"too many mails"})"), "too many mails"},
        {"connection closed", BackendOperation::LogIn, TestResponse::CloseWithoutAnswer(), "backend not reachable: "},
        {"log-in answered with megabytes", BackendOperation::LogIn, TestResponse::Text(200, std::string(2u << 20, ' ')),
         "backend not reachable: answer too large: more than 1048576 bytes"}};
    const std::map<BackendOperation, std::string> paths{
        {BackendOperation::LogIn, "/backend/v1/login"},
        {BackendOperation::RequestAuthenticationMail, "/backend/v1/requestAuthenticationMail"},
        {BackendOperation::RequestPasswordResetMail, "/backend/v1/requestPasswordReset"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the answer left on the same path by an earlier case, so each case meets its
        // own.
        server.Respond("POST", paths.at(c.operation), c.answer);
        const auto o = Run([&](auto done) {
            if (c.operation == BackendOperation::LogIn) return Client().LogIn("w@x.test", kPassword, std::move(done));
            if (c.operation == BackendOperation::RequestPasswordResetMail)
                return Client().RequestPasswordResetMail("w@x.test", std::move(done));
            Client().RequestAuthenticationMail("w@x.test", std::move(done));
        });
        ASSERT_TRUE(o.error);
        EXPECT_THAT(o.error->message, testing::StartsWith(c.error));
        // A log-in that fails in any of these ways must not leave a half-read user behind.
        EXPECT_EQ(Client().CurrentUser(), std::nullopt);
    }
    driver.Engine().RunFrames(3);
    EXPECT_EQ(Client().PendingCount(), 0u);
}

TEST_F(RestBackendWireTest, TextsThatCannotTravelAsJsonAreRefusedWithoutARequest) {
    struct Case {
        const char* what;
        Operation call;
        std::string error;
    };
    // None of these strings is valid UTF-8, which JSON text requires: the bytes ff and fe never
    // occur in it, and c3 must be followed by a continuation byte, which the at sign is not. The
    // errors are those of an ordinary refusal, so callers need no extra case.
    const std::vector<Case> cases{
        {"password", [&](auto done) { Client().LogIn("w@x.test", "pass\xff", std::move(done)); },
         "invalid mail address or password"},
        {"log-in mail", [&](auto done) { Client().LogIn("w\xc3@x.test", kPassword, std::move(done)); },
         "invalid mail address or password"},
        {"sign-up mail", [&](auto done) { Client().RequestAuthenticationMail("\xfe@x.test", std::move(done)); },
         "invalid mail address"},
        {"reset mail", [&](auto done) { Client().RequestPasswordResetMail("\xfe@x.test", std::move(done)); },
         "invalid mail address"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(c.call).Message(), c.error);
    }
    // Shows that the refusals were made by the client, since the same wording could also have come
    // from a server.
    EXPECT_EQ(server.ReceivedCount(), 0u);
}

TEST_F(RestBackendWireTest, ThereIsNoSessionToEndOrDeleteBeforeALogIn) {
    EXPECT_EQ(Run([&](auto done) { Client().LogOut(std::move(done)); }).Message(), std::nullopt);
    EXPECT_EQ(Run([&](auto done) { Client().DeleteCurrentUser(std::move(done)); }).Message(), "no user is logged in");

    // Answered without a request, yet each in the frame after its call, as a network answer would be.
    auto& engine = driver.Engine();
    const std::uint64_t start = engine.FrameCount();
    std::vector<std::uint64_t> frames;
    // The log-out is called inside the deletion's completion. If the client answered it in the
    // same frame, both entries would read start + 1.
    Client().DeleteCurrentUser([&](auto) {
        frames.push_back(engine.FrameCount());
        Client().LogOut([&](auto) { frames.push_back(engine.FrameCount()); });
    });
    // One frame more than the two completions need, so a completion that ran twice would add a
    // third entry.
    engine.RunFrames(3);
    EXPECT_EQ(frames, (std::vector<std::uint64_t>{start + 1, start + 2}));
    EXPECT_EQ(server.ReceivedCount(), 0u);
}

TEST_F(RestBackendWireTest, DestroyingTheClientAbortsTheRequestAndDropsTheCompletions) {
    // The answer is held back, so the log-in is still in flight when the client is destroyed.
    server.Respond("POST", "/backend/v1/login", TestResponse::Held(TestResponse::Text(200, kLoggedIn)));
    bool called = false;
    Client().LogIn("w@x.test", kPassword, [&](auto) { called = true; });
    // Waits behind the log-in, so the test covers a queued call as well as a running one.
    Client().LogOut([&](auto) { called = true; });
    // The request must have reached the server first; otherwise there might be no transfer to
    // abort.
    ASSERT_TRUE(server.WaitForHeld(1));
    // This is the object BackendDriver made for the client, so Client() must not be used from here
    // on.
    driver.Engine().Destroy(*driver.Engine().FindObject("MobileBackend"));
    driver.Engine().RunFrame();
    EXPECT_TRUE(server.WaitForAbandoned(1));
    // Gives a completion that was wrongly kept the chance to run before the flag is checked.
    driver.Engine().RunFrames(2);
    EXPECT_FALSE(called);
}

TEST_F(RestBackendWireTest, AnUnreachableBackendFailsEachOperationOnceAndKeepsTheSession) {
    // Without a session the log-out and the deletion would be answered with no request, and the
    // closed port would never be noticed.
    LogIn();
    server.Stop();  // its port is closed now, its connections too
    struct Case {
        const char* what;
        Operation call;
    };
    const std::vector<Case> cases{
        {"log-in", [&](auto done) { Client().LogIn("w@x.test", kPassword, std::move(done)); }},
        {"log-out", [&](auto done) { Client().LogOut(std::move(done)); }},
        {"sign-up", [&](auto done) { Client().RequestAuthenticationMail("n@x.test", std::move(done)); }},
        {"reset", [&](auto done) { Client().RequestPasswordResetMail("w@x.test", std::move(done)); }},
        {"deletion", [&](auto done) { Client().DeleteCurrentUser(std::move(done)); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = Run(c.call);
        ASSERT_TRUE(o.error);
        EXPECT_THAT(o.error->message, testing::StartsWith("backend not reachable: "));
        EXPECT_GT(o.error->message.size(), std::string("backend not reachable: ").size()) << "says why";
        // A failed connection says nothing about the session, so the user stays current even after
        // the failed log-out and deletion.
        EXPECT_EQ(Client().CurrentUser(), (BackendUser{"wired", "a1b2"}));
    }
}

// Uses a timeout of its own so that the test below can step exactly to the limit and then just
// past it.
class RestBackendTimeoutTest : public RestBackendWireTest {
protected:
    RestBackendTimeoutTest() : RestBackendWireTest(std::chrono::seconds(5)) {}
};

TEST_F(RestBackendTimeoutTest, AnAnswerThatTakesTooLongOnTheEnginesClockIsATimeOutAndTheNextCallGoesOn) {
    // This answer is never released, so only the engine's clock can end the log-in.
    server.Respond("POST", "/backend/v1/login", TestResponse::Held(TestResponse::Text(200, kLoggedIn)));
    server.Respond("POST", "/backend/v1/requestPasswordReset", TestResponse::Text(200, "{}"));
    Outcome logIn;
    Outcome reset;
    Client().LogIn("w@x.test", kPassword, driver.Into(logIn));
    Client().RequestPasswordResetMail("w@x.test", driver.Into(reset));
    ASSERT_TRUE(server.WaitForHeld(1));
    // Exactly five seconds is still within the limit; the log-in fails only once 5001 ms have
    // passed.
    driver.Clock().Advance(std::chrono::seconds(5));
    driver.Engine().RunFrames(3);
    EXPECT_FALSE(logIn.done) << "five seconds are allowed";
    // The reset was called before the clock moved but has not been sent: it waits until the log-in
    // is over.
    EXPECT_EQ(server.ReceivedCount(), 1u) << "one call at a time";

    driver.Clock().Advance(std::chrono::milliseconds(1));
    driver.Engine().RunFrame();
    ASSERT_TRUE(logIn.done);
    EXPECT_EQ(logIn.Message(), "backend did not answer in time");
    EXPECT_EQ(Client().CurrentUser(), std::nullopt);
    EXPECT_TRUE(server.WaitForAbandoned(1)) << "the transfer was aborted";
    // The clock already stands past five seconds since the reset was called, yet it succeeds, so
    // time spent waiting in the queue doesn't count against its limit. Its answer comes over the
    // real network, hence the loop and not a fixed number of frames.
    ASSERT_TRUE(driver.RunUntil([&] { return reset.done; }));
    EXPECT_EQ(reset.Message(), std::nullopt);
}

}  // namespace
}  // namespace rest_backend_testing
