/*
 * Runs log-in, log-out, sign-up, password reset and deletion through the REST client against the
 * running demo server. A test waits for an operation with Run, then compares what the client
 * believes (CurrentUser) with what the server's database holds (StoredUser, SessionCount, Outbox).
 * Mail flows continue through CompleteMailLink, which posts to the server itself and so changes
 * accounts without the client hearing of it. The last test puts the same calls to an in-memory
 * client in the same engine and compares the refusals word for word.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/backend/in_memory_backend_client.h"
#include "platform/backend/in_memory_backend_service.h"
#include "tests/platform/backend/rest/server_backend_fixture.h"

namespace rest_backend_testing {
namespace {

using platform::BackendUser;

TEST_F(RestBackendServerTest, LogInMakesTheServersUserCurrentAndABadOneKeepsIt) {
    EXPECT_EQ(Client().CurrentUser(), std::nullopt);
    LogInAsDemo();
    const auto stored = StoredUser(kDemoMail);
    ASSERT_TRUE(stored);
    // The object id comes from the server's own record, so this shows that the client took over
    // the id it was sent and not just the name.
    EXPECT_EQ(Client().CurrentUser(), (BackendUser{"demo", stored->objectId}));
    EXPECT_EQ(SessionCount(), 1);

    struct Case {
        const char* what;
        std::string mail;
        std::string password;
    };
    // An unknown address is refused in the same words as a wrong password.
    for (const Case& c : {Case{"wrong password", kDemoMail, "not-the-password"},
                          Case{"unknown mail", "nobody@mirlo.test", kDemoPassword},
                          Case{"empty", "", ""}}) {
        SCOPED_TRACE(c.what);
        const auto o = Run([&](auto done) { Client().LogIn(c.mail, c.password, std::move(done)); });
        EXPECT_EQ(o.Message(), "invalid mail address or password");
        EXPECT_EQ(Client().CurrentUser(), (BackendUser{"demo", stored->objectId}));
    }
    // This is still the session from LogInAsDemo: the three refused log-ins neither opened another
    // nor ended it.
    EXPECT_EQ(SessionCount(), 1);
}

TEST_F(RestBackendServerTest, LogOutEndsTheSessionHereAndOnTheServer) {
    LogInAsDemo();
    EXPECT_EQ(Run([&](auto done) { Client().LogOut(std::move(done)); }).Message(), std::nullopt);
    EXPECT_EQ(Client().CurrentUser(), std::nullopt);
    EXPECT_EQ(SessionCount(), 0);
    // With no session left, a log-out has already reached its goal and reports success, not an
    // error.
    EXPECT_EQ(Run([&](auto done) { Client().LogOut(std::move(done)); }).Message(), std::nullopt)
        << "logged out already";
}

TEST_F(RestBackendServerTest, ASessionTheServerDroppedEndsHereToo) {
    // Choosing a new password through the mailed link ends the user's sessions on the server.
    struct Case {
        const char* what;
        Operation call;
        std::optional<std::string> error;
    };
    // Both calls meet a session that only the client still believes in. Log-out counts that as
    // done, while deletion must report it because no account was removed. Either way the client
    // has to forget its user.
    const std::vector<Case> cases{
        {"log-out", [&](auto done) { Client().LogOut(std::move(done)); }, std::nullopt},
        {"deletion", [&](auto done) { Client().DeleteCurrentUser(std::move(done)); }, "no user is logged in"}};
    // Follows the password the server holds at the moment, because each pass changes it and the
    // next pass has to log in with the result.
    std::string password = kDemoPassword;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto logIn = Run([&](auto done) { Client().LogIn(kDemoMail, password, std::move(done)); });
        ASSERT_EQ(logIn.Message(), std::nullopt);
        ASSERT_EQ(Run([&](auto done) { Client().RequestPasswordResetMail(kDemoMail, std::move(done)); }).Message(),
                  std::nullopt);
        // The first pass logs in with kDemoPassword and switches to kNewPassword; the second logs
        // in with kNewPassword and switches back. The password thus differs from the current one
        // in each pass.
        password = password == kDemoPassword ? kNewPassword : kDemoPassword;
        CompleteMailLink(kDemoMail, password);
        // Makes sure the server's side of the session is gone before the call under test;
        // otherwise an ordinary log-out or deletion would be tested.
        ASSERT_EQ(SessionCount(), 0);
        EXPECT_EQ(Run(c.call).Message(), c.error);
        EXPECT_EQ(Client().CurrentUser(), std::nullopt);
    }
    EXPECT_TRUE(StoredUser(kDemoMail)) << "nobody was deleted";
}

TEST_F(RestBackendServerTest, AnAuthenticationMailGoesToTheOutboxOnlyForANewWellFormedAddress) {
    struct Case {
        std::string mail;
        std::optional<std::string> error;
    };
    // Only the first address is both well-formed and unregistered. The others fail for being
    // taken, for lacking an at sign, for containing a space and for being empty.
    for (const Case& c : {Case{"new@mirlo.test", std::nullopt}, Case{kDemoMail, "mail address already registered"},
                          Case{"no-at-sign", "invalid mail address"}, Case{"a b@mirlo.test", "invalid mail address"},
                          Case{"", "invalid mail address"}}) {
        const auto o = Run([&](auto done) { Client().RequestAuthenticationMail(c.mail, std::move(done)); });
        EXPECT_EQ(o.Message(), c.error) << c.mail;
    }
    const auto outbox = Outbox();
    // Five requests leave one mail, so a refused request must not have written to the outbox
    // before failing.
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].recipient, "new@mirlo.test");

    // The mail's link completes the sign-up; the new account logs in with its name.
    CompleteMailLink("new@mirlo.test", kNewPassword, "newcomer");
    const auto o = Run([&](auto done) { Client().LogIn("new@mirlo.test", kNewPassword, std::move(done)); });
    ASSERT_EQ(o.Message(), std::nullopt);
    // Both sides are optionals; the log-in asserted above keeps two empty ones from passing as
    // equal.
    EXPECT_EQ(Client().CurrentUser(), StoredUser("new@mirlo.test"));
    EXPECT_EQ(Client().CurrentUser()->userName, "newcomer");
}

TEST_F(RestBackendServerTest, APasswordResetMailGoesToTheOutboxOnlyForAnAccount) {
    struct Case {
        std::string mail;
        std::optional<std::string> error;
    };
    // Unlike a log-in, a reset request tells an unknown address apart from a malformed one.
    for (const Case& c : {Case{kDemoMail, std::nullopt}, Case{"nobody@mirlo.test", "no user with this mail address"},
                          Case{"no-at-sign", "invalid mail address"}}) {
        const auto o = Run([&](auto done) { Client().RequestPasswordResetMail(c.mail, std::move(done)); });
        EXPECT_EQ(o.Message(), c.error) << c.mail;
    }
    const auto outbox = Outbox();
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].recipient, kDemoMail);

    CompleteMailLink(kDemoMail, kNewPassword);
    // The reset replaces the password, so the old one must fail before the new one is tried.
    EXPECT_EQ(Run([&](auto done) { Client().LogIn(kDemoMail, kDemoPassword, std::move(done)); }).Message(),
              "invalid mail address or password");
    EXPECT_EQ(Run([&](auto done) { Client().LogIn(kDemoMail, kNewPassword, std::move(done)); }).Message(),
              std::nullopt);
}

TEST_F(RestBackendServerTest, DeletingTheCurrentUserRemovesTheAccount) {
    // Without a log-in there is no user to delete, and the demo account must still be stored
    // afterwards.
    EXPECT_EQ(Run([&](auto done) { Client().DeleteCurrentUser(std::move(done)); }).Message(), "no user is logged in");
    EXPECT_TRUE(StoredUser(kDemoMail));

    LogInAsDemo();
    EXPECT_EQ(Run([&](auto done) { Client().DeleteCurrentUser(std::move(done)); }).Message(), std::nullopt);
    EXPECT_EQ(Client().CurrentUser(), std::nullopt);
    EXPECT_EQ(StoredUser(kDemoMail), std::nullopt);
    EXPECT_EQ(SessionCount(), 0);
    // A deleted account is refused in the same words as a wrong password, so the answer doesn't
    // show that the account ever existed.
    EXPECT_EQ(Run([&](auto done) { Client().LogIn(kDemoMail, kDemoPassword, std::move(done)); }).Message(),
              "invalid mail address or password");
    // The address is free again for a new sign-up.
    EXPECT_EQ(Run([&](auto done) { Client().RequestAuthenticationMail(kDemoMail, std::move(done)); }).Message(),
              std::nullopt);
}

TEST_F(RestBackendServerTest, RefusalsAreWordedAsTheInMemoryBackendWordsThem) {
    platform::InMemoryBackendService service;
    service.AddUser(kDemoMail, kDemoPassword, "demo");
    // The in-memory client is a component of the driver's engine, so the frames that Run steps
    // drive both clients and one Run serves either.
    auto& inMemory =
        Driver().Engine().CreateObject("InMemoryBackend").AddComponent<platform::InMemoryBackendClient>(service);
    using Call = std::function<void(platform::MobileBackendClient&, platform::MobileBackendClient::Completion)>;
    // Each call takes the client through the common base class, so the same lambda runs against
    // both backends with the same arguments.
    struct Case {
        const char* situation;
        Call call;
    };
    const std::vector<Case> cases{
        {"wrong password", [](auto& c, auto done) { c.LogIn(kDemoMail, "wrong", std::move(done)); }},
        {"unknown mail", [](auto& c, auto done) { c.LogIn("nobody@mirlo.test", kDemoPassword, std::move(done)); }},
        {"sign-up of a registered mail",
         [](auto& c, auto done) { c.RequestAuthenticationMail(kDemoMail, std::move(done)); }},
        {"sign-up of a malformed mail",
         [](auto& c, auto done) { c.RequestAuthenticationMail("a@b@c", std::move(done)); }},
        {"reset of an unknown mail",
         [](auto& c, auto done) { c.RequestPasswordResetMail("nobody@mirlo.test", std::move(done)); }},
        {"reset of a malformed mail", [](auto& c, auto done) { c.RequestPasswordResetMail("@x", std::move(done)); }},
        {"deletion with nobody logged in", [](auto& c, auto done) { c.DeleteCurrentUser(std::move(done)); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        const auto remote = Run([&](auto done) { c.call(Client(), std::move(done)); });
        const auto local = Run([&](auto done) { c.call(inMemory, std::move(done)); });
        // Without this check two successful calls would compare equal with no message on either
        // side, and the case would prove nothing.
        ASSERT_TRUE(local.error);
        EXPECT_EQ(remote.Message(), local.Message());
    }
}

}  // namespace
}  // namespace rest_backend_testing
