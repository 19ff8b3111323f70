/*
 * Exercises a backend client that answers from an in-memory service instead of a network. The
 * client holds the session and queues completions, and the service holds accounts, sent mails and
 * scripted failures. A call returns at once and its completion runs in the next engine frame, so
 * the tests call, run a frame and then look at the outcome. Session changes likewise show after
 * the frame, not after the call. Failures are queued on the service beforehand and used up by
 * later operations.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/backend/in_memory_backend_client.h"
#include "platform/backend/in_memory_backend_service.h"
#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"

namespace {

using platform::BackendError;
using platform::BackendOperation;
using platform::BackendUser;
using platform::InMemoryBackendClient;
using platform::InMemoryBackendService;
using Mail = InMemoryBackendService::Mail;

const std::string kPassword = "correct-horse-battery";

// What one completion reported.
struct Outcome {
    // Needed besides the error, because an empty error alone could mean success or no answer yet.
    bool done = false;
    std::optional<BackendError> error;
};

// The order of the members matters: the engine is built from the clock, the client from engine and
// service, and the account is added to the service last. Alice's address is new at that point, so
// AddUser returns an id and can be dereferenced.
struct InMemoryBackendTest : ::testing::Test {
    platform::ManualClock clock;
    platform::Engine engine{clock};
    InMemoryBackendService service;
    InMemoryBackendClient& client = engine.CreateObject("MobileBackend").AddComponent<InMemoryBackendClient>(service);
    std::string aliceId = *service.AddUser("alice@example.test", kPassword, "alice");

    // The completion keeps a reference to the outcome, so the outcome has to live until the frame
    // that runs it. A second run is reported as a failure.
    platform::MobileBackendClient::Completion into(Outcome& outcome) {
        return [&outcome](std::optional<BackendError> error) {
            EXPECT_FALSE(outcome.done) << "a completion runs once";
            outcome.done = true;
            outcome.error = std::move(error);
        };
    }

    // A failing ASSERT here leaves this helper but not the calling test, which goes on and fails
    // at its own checks.
    void logInAlice() {
        Outcome o;
        client.LogIn("alice@example.test", kPassword, into(o));
        engine.RunFrame();
        ASSERT_TRUE(o.done);
        ASSERT_FALSE(o.error);
    }

    // Runs the operation and one frame; returns what it reported.
    Outcome run(const std::function<void(platform::MobileBackendClient::Completion)>& operation) {
        Outcome o;
        operation(into(o));
        // Checked between call and frame, since an answer from inside the call would reach callers
        // that have not finished their own setup.
        EXPECT_FALSE(o.done) << "never completes inside the call";
        engine.RunFrame();
        EXPECT_TRUE(o.done);
        return o;
    }
};

TEST_F(InMemoryBackendTest, LogInSetsTheCurrentUserWhenItCompletes) {
    Outcome o;
    client.LogIn("alice@example.test", kPassword, into(o));
    EXPECT_EQ(client.CurrentUser(), std::nullopt) << "not before the answer";
    engine.RunFrame();
    ASSERT_TRUE(o.done);
    EXPECT_FALSE(o.error);
    EXPECT_EQ(client.CurrentUser(), (BackendUser{"alice", aliceId}));
}

TEST_F(InMemoryBackendTest, ABadLogInSaysTheSameForAnUnknownAddressAndAWrongPassword) {
    // A session exists first, so that the loop can show that a failed log-in leaves it in place.
    logInAlice();
    // c_str() makes both pairs hold two const char*; the list needs elements of one type.
    for (const auto& [mail, password] :
         {std::pair{"alice@example.test", "wrong"}, std::pair{"nobody@example.test", kPassword.c_str()}}) {
        // Copies for the lambda: clang 14 cannot capture a structured binding.
        const char* const given[] = {mail, password};
        const auto o = run([&](auto done) { client.LogIn(given[0], given[1], std::move(done)); });
        ASSERT_TRUE(o.error) << mail;
        EXPECT_EQ(o.error->message, "invalid mail address or password");
        // The message must not repeat the password that was given.
        EXPECT_EQ(o.error->message.find(password), std::string::npos);
        EXPECT_EQ(client.CurrentUser(), (BackendUser{"alice", aliceId})) << "a failed log-in keeps the session";
    }
}

TEST_F(InMemoryBackendTest, LogOutEndsTheSession) {
    logInAlice();
    EXPECT_FALSE(run([&](auto done) { client.LogOut(std::move(done)); }).error);
    EXPECT_EQ(client.CurrentUser(), std::nullopt);
    // Logging out without a session counts as success, so callers need not check first.
    EXPECT_FALSE(run([&](auto done) { client.LogOut(std::move(done)); }).error) << "logged out already";
}

TEST_F(InMemoryBackendTest, AuthenticationMailGoesOnlyToAWellFormedNewAddress) {
    struct Case {
        const char* address;
        std::optional<std::string> error;
    };
    // The refused forms are: no "@", nothing before it, nothing after it, two of them, and a blank
    // inside.
    for (const Case& c :
         {Case{"new@example.test", std::nullopt}, Case{"alice@example.test", "mail address already registered"},
          Case{"no-at-sign", "invalid mail address"}, Case{"@example.test", "invalid mail address"},
          Case{"a@", "invalid mail address"}, Case{"a@b@c", "invalid mail address"},
          Case{"a b@example.test", "invalid mail address"}}) {
        const auto o = run([&](auto done) { client.RequestAuthenticationMail(c.address, std::move(done)); });
        EXPECT_EQ(o.error ? std::optional(o.error->message) : std::nullopt, c.error) << c.address;
    }
    // Seven requests leave one mail, so neither a malformed address nor a registered one causes
    // mail.
    EXPECT_EQ(service.SentMails(), (std::vector<Mail>{{Mail::Kind::Authentication, "new@example.test"}}));
}

TEST_F(InMemoryBackendTest, PasswordResetMailGoesOnlyToAnAccount) {
    EXPECT_FALSE(run([&](auto done) { client.RequestPasswordResetMail("alice@example.test", std::move(done)); }).error);
    const auto unknown =
        run([&](auto done) { client.RequestPasswordResetMail("nobody@example.test", std::move(done)); });
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->message, "no user with this mail address");
    EXPECT_EQ(service.SentMails(), (std::vector<Mail>{{Mail::Kind::PasswordReset, "alice@example.test"}}));
}

TEST_F(InMemoryBackendTest, DeletingTheCurrentUserRemovesTheAccount) {
    // Without a session the call reports an error and the one account stays.
    const auto nobody = run([&](auto done) { client.DeleteCurrentUser(std::move(done)); });
    ASSERT_TRUE(nobody.error);
    EXPECT_EQ(nobody.error->message, "no user is logged in");
    EXPECT_EQ(service.UserCount(), 1u);

    logInAlice();
    EXPECT_FALSE(run([&](auto done) { client.DeleteCurrentUser(std::move(done)); }).error);
    EXPECT_EQ(client.CurrentUser(), std::nullopt);
    EXPECT_EQ(service.FindUser("alice@example.test"), std::nullopt);
    // Logging in with the old password now fails, so the account itself is gone and not just the
    // session.
    EXPECT_TRUE(run([&](auto done) { client.LogIn("alice@example.test", kPassword, std::move(done)); }).error);
    // The address is free again for a new sign-up.
    EXPECT_FALSE(
        run([&](auto done) { client.RequestAuthenticationMail("alice@example.test", std::move(done)); }).error);
}

TEST_F(InMemoryBackendTest, ScriptedFailuresHitTheirOperationAndChangeNothing) {
    using Op = BackendOperation;
    struct Case {
        Op op;
        std::function<void(platform::MobileBackendClient::Completion)> call;
    };
    // Each entry pairs an operation with a call that would succeed without the scripted failure;
    // the loop relies on this when it repeats the call.
    const std::vector<Case> cases{
        {Op::LogIn, [&](auto done) { client.LogIn("alice@example.test", kPassword, std::move(done)); }},
        {Op::LogOut, [&](auto done) { client.LogOut(std::move(done)); }},
        {Op::RequestAuthenticationMail,
         [&](auto done) { client.RequestAuthenticationMail("new@example.test", std::move(done)); }},
        {Op::RequestPasswordResetMail,
         [&](auto done) { client.RequestPasswordResetMail("alice@example.test", std::move(done)); }},
        {Op::DeleteCurrentUser, [&](auto done) { client.DeleteCurrentUser(std::move(done)); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(platform::ToString(c.op)));
        // The other operations start with a session, which deletion needs in order to succeed. The
        // log-in case starts without one, so a log-in that took effect despite its failure would
        // show.
        if (c.op != Op::LogIn) logInAlice();
        // Session and mail count are noted before the failing call, so the checks afterwards can
        // prove that it changed nothing.
        const auto before = client.CurrentUser();
        const auto mailsBefore = service.SentMails().size();
        service.FailNext(c.op, "scripted " + std::string(platform::ToString(c.op)));
        const auto o = run(c.call);
        ASSERT_TRUE(o.error);
        EXPECT_EQ(o.error->message, "scripted " + std::string(platform::ToString(c.op)));
        EXPECT_EQ(client.CurrentUser(), before);
        EXPECT_EQ(service.UserCount(), 1u);
        EXPECT_EQ(service.SentMails().size(), mailsBefore);
        // Only the next one fails.
        EXPECT_FALSE(run(c.call).error);
        // The repeated delete has really removed the account. Adding it again keeps the fixture
        // usable for a case placed after this one, which would otherwise be unable to log in.
        if (c.op == Op::DeleteCurrentUser) aliceId = *service.AddUser("alice@example.test", kPassword, "alice");
    }
}

// Each call first takes a failure queued for its own kind and then one queued for any. The first
// log-out gets "log-out 1", the reset mail has none of its own and gets "any 1", the next log-outs
// get "log-out 2" and "any 2", and with both queues empty the two log-ins succeed.
TEST_F(InMemoryBackendTest, FailuresForOneKindComeBeforeThoseForAnyAndKeepTheirOrder) {
    service.FailNextOperation("any 1");
    service.FailNextOperation("any 2");
    service.FailNext(BackendOperation::LogOut, "log-out 1");
    service.FailNext(BackendOperation::LogOut, "log-out 2");
    std::vector<std::string> messages;
    auto record = [&](std::optional<BackendError> error) { messages.push_back(error ? error->message : "ok"); };
    client.LogOut(record);
    client.RequestPasswordResetMail("alice@example.test", record);
    client.LogOut(record);
    client.LogOut(record);
    client.LogIn("alice@example.test", kPassword, record);
    client.LogIn("alice@example.test", kPassword, record);
    // One frame delivers all six answers.
    engine.RunFrame();
    EXPECT_EQ(messages, (std::vector<std::string>{"log-out 1", "any 1", "log-out 2", "any 2", "ok", "ok"}))
        << "completions come in call order";
}

TEST_F(InMemoryBackendTest, ACallFromACompletionCompletesInTheNextFrame) {
    std::vector<std::string> trace;
    // Each completion makes the next call, so the steps land in frames 1, 2 and 3. If calls made
    // during a frame were answered in that same frame, the trace would show 1 three times.
    client.LogIn("alice@example.test", kPassword, [&](std::optional<BackendError> error) {
        trace.push_back("logged in " + std::to_string(engine.FrameCount()) + (error ? " error" : ""));
        client.DeleteCurrentUser([&](std::optional<BackendError> deleteError) {
            trace.push_back("deleted " + std::to_string(engine.FrameCount()) + (deleteError ? " error" : ""));
            client.RequestAuthenticationMail("new@example.test", [&](std::optional<BackendError> mailError) {
                trace.push_back("mailed " + std::to_string(engine.FrameCount()) + (mailError ? " error" : ""));
            });
        });
    });
    // Just the log-in is waiting, since the nested calls are not made until their outer completion
    // runs.
    EXPECT_EQ(client.PendingCount(), 1u);
    engine.RunFrames(3);
    EXPECT_EQ(trace, (std::vector<std::string>{"logged in 1", "deleted 2", "mailed 3"}));
    EXPECT_EQ(client.PendingCount(), 0u);
}

TEST_F(InMemoryBackendTest, PendingCompletionsEndWithTheClient) {
    bool called = false;
    client.LogIn("alice@example.test", kPassword, [&](std::optional<BackendError>) { called = true; });
    // The client goes away between the call and its answer. The completion is dropped, so it
    // cannot touch things that its caller has already given up.
    engine.Destroy(*engine.FindObject("MobileBackend"));
    engine.RunFrame();
    EXPECT_FALSE(called);
}

TEST(InMemoryBackendService, AddUserAssignsStableIdsAndRefusesClashes) {
    InMemoryBackendService service;
    EXPECT_EQ(service.AddUser("a@x.test", "p"), "u000000000000001");
    EXPECT_EQ(service.AddUser("b@x.test", "p", "bee"), "u000000000000002");
    // An address that is already known is updated in place: the name becomes "again", the id stays
    // and the count does not grow.
    EXPECT_EQ(service.AddUser("a@x.test", "p2", "again"), "u000000000000001") << "replacing keeps the id";
    EXPECT_EQ(service.FindUser("a@x.test"), (BackendUser{"again", "u000000000000001"}));
    EXPECT_EQ(service.AddUser("c@x.test", "p", "", "chosen-id"), "chosen-id");
    EXPECT_EQ(service.AddUser("d@x.test", "p", "", "chosen-id"), std::nullopt) << "the id is another account's";
    EXPECT_EQ(service.AddUser("not-a-mail", "p"), std::nullopt);
    // Takes the number that the service would assign next, which sets up the following check.
    EXPECT_EQ(service.AddUser("u3@x.test", "p", "", "u000000000000003"), "u000000000000003");
    // Two ids were assigned so far, so 3 would be next; it is taken by the account above, and the
    // result is 4.
    EXPECT_EQ(service.AddUser("e@x.test", "p"), "u000000000000004") << "assigned ids skip taken ones";
    // The five are a, b, c, u3 and e; d and the malformed address were refused and left nothing
    // behind.
    EXPECT_EQ(service.UserCount(), 5u);
}

}  // namespace
