// Edges of the authentication: a token that cannot be stored, a refresh that
// meets a logout, and override points that throw.
#include <fstream>
#include <stdexcept>

#include "framework/representation/base64.h"
#include "tests/framework/core/velder/velder_fixture.h"

namespace velder_testing {
namespace {

using VelderFramework::AuthRouter;
using VelderFramework::Representation::Base64::Base64;
using State = AuthRouter::AuthState;
using VelderFramework::ResponseHeaders;

constexpr const char* kApiPath = "/tq_mirlo/api/status.php";

// Adds a probe for the token that requests carry at the moment, whether it comes from the file or
// from memory. The tests call it after the API path has been set to answer 200, since a 401 would
// start a refresh and change what is being looked at.
class AuthEdges : public VelderFixture {
protected:
    // Sends one Http_Get and gives the "Authorization" header the server received.
    std::string SendAndReadAuthorization() {
        // Taken before the call, so that a request refused on the device can be told from one that
        // reached the server: both end in a callback, but the refused one leaves the count as it
        // was.
        const std::size_t before = server.ReceivedCount();
        bool done = false;
        Velder::Http_Get(
            Url(kApiPath), [&](const std::string&, const std::string&) { done = true; },
            [&](const std::string&, int, const std::string&, VelderFramework::VelderStatus) { done = true; });
        if (!RunUntil([&] { return done; }) || server.ReceivedCount() == before) return "<no request>";
        // The list is held in a local because the header pointer is read from it and is used until
        // its text has been copied into the result.
        const auto received = server.Received();
        const std::string* header = received.back().Header("Authorization");
        return header ? *header : "<none>";
    }
};

// A plain file is put where the key directory belongs, so storing fails while the boot itself goes
// well. The token then has to serve from memory, and a later read has to store it without a new
// boot.
TEST_F(AuthEdges, ABootTokenThatCannotBeStoredIsKeptForTheRunAndStoredAtTheNextChance) {
    // The key directory cannot be made: the key store cannot protect the token.
    std::ofstream(KeyDir()) << "in the way";
    server.Respond("*", kApiPath, TestResponse::Text(200, "ok"));
    int authenticated = 0;
    Velder& velder = Start();
    velder.onAuthenticated = [&] { ++authenticated; };
    ASSERT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
    EXPECT_EQ(authenticated, 1) << "the server issued the token: the boot succeeded";
    // Shows that the token really is in memory alone; without this check the Authorization test
    // below could pass on a stored token.
    EXPECT_FALSE(std::filesystem::exists(TokenFile()));
    EXPECT_TRUE(log.Contains("token kept in memory for this run; it is stored again at the next chance."));

    EXPECT_EQ(SendAndReadAuthorization(), Base64::FromString("token-1"));

    // Once the key store works again, the next read stores it.
    std::filesystem::remove(KeyDir());
    // Building the request's Authorization header reads the token, and that read is the next
    // chance to store it. The header is the same as before; what changes is the file checked next.
    EXPECT_EQ(SendAndReadAuthorization(), Base64::FromString("token-1"));
    EXPECT_TRUE(std::filesystem::exists(TokenFile()));
    EXPECT_TRUE(log.Contains("token kept in memory is stored now."));
    EXPECT_FALSE(log.ContainsSubstring("token-1"));

    // The next start finds it.
    Stop();
    // This start has nothing in memory to fall back on, so being logged on again shows that the
    // file written late can be read back.
    Start();
    EXPECT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
    EXPECT_TRUE(log.Contains("IsFirstBoot result:false"));
    // Counts both starts together: the one boot request is the first start's, and the second start
    // sent none.
    EXPECT_EQ(CountReceived(kBootPath), 1u);
}

// The old token is already on disk when storing the new one fails. Requests must carry the new
// one, token-2, and not fall back to the token-1 that the file still holds.
TEST_F(AuthEdges, ARefreshedTokenThatCannotBeStoredReplacesTheOldOneInRequests) {
    Velder& velder = StartLoggedOn("token-1");
    server.Respond("*", kApiPath, TestResponse::Text(401, ""));
    // Holding the answer opens a gap between the refresh request and the storing of its token. The
    // key file's mode is changed in that gap, so the logon before it could still store token-1
    // normally.
    server.Respond("*", kRefreshPath, TestResponse::Held(TestResponse::Text(200, "token-2")));
    Velder::Http_Get(Url(kApiPath), nullptr, nullptr);
    ASSERT_TRUE(RunUntil([&] { return server.HeldCount() == 1; }));
    // The key is refused from now on (not owner-only any more).
    const auto keyFile = KeyDir() / "token.key";
    std::filesystem::permissions(keyFile, std::filesystem::perms(0644));
    server.ReleaseHeld();
    ASSERT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
    EXPECT_TRUE(log.Contains("token kept in memory for this run; it is stored again at the next chance."));

    // The API must stop answering 401 here, or the probe's own request would start another
    // refresh.
    server.Respond("*", kApiPath, TestResponse::Text(200, "ok"));
    EXPECT_EQ(SendAndReadAuthorization(), Base64::FromString("token-2"));

    std::filesystem::permissions(keyFile, std::filesystem::perms(0600));
    // With the owner-only mode back, this request's token read stores token-2, as in the boot case
    // above.
    EXPECT_EQ(SendAndReadAuthorization(), Base64::FromString("token-2"));
    EXPECT_EQ(velder.Tokens().Load(), "token-2");
    EXPECT_FALSE(log.ContainsSubstring("token-2"));
}

// Counts the refresh requests the router begins to build.
class RefreshProbe : public Velder {
public:
    using Velder::Velder;
    int refreshRequests = 0;
    // This is a plain function that returns the base's task, not a coroutine, so the count goes up
    // at the call itself and does not depend on the task being resumed.
    platform::FrameTask OnTokenRefreshRequest(SetHeaderAndData set) override {
        ++refreshRequests;
        return Velder::OnTokenRefreshRequest(std::move(set));
    }
};

// Two tasks are pending in one frame: a logout begun while logged on, and a refresh begun by a
// late 401. The logout wins, and the refresh must notice this before it builds a request, or it
// would send a token that is being deleted.
TEST_F(AuthEdges, ARefreshCommittedInTheFrameOfASuccessfulLogoutSendsNothing) {
    RefreshProbe& velder = Start<RefreshProbe>();
    ASSERT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
    bool loggedOut = false;
    Velder::Auth_Logout([&] { loggedOut = true; }, nullptr);  // Logon: the logout's task is committed
    // A 401 handled after the logout passed its state check commits a refresh.
    velder.HttpResponseHandling("id", std::nullopt, 401, std::string(), "", nullptr,
                                [](const std::string&, int, const std::string&, VelderFramework::VelderStatus) {});
    // No frame has run since the two calls, so the refresh has changed the state at once while the
    // logout's task is still waiting to run.
    ASSERT_EQ(velder.Router()->State(), State::Refreshing);
    ASSERT_TRUE(RunUntil([&] { return loggedOut; }));
    // A refresh still in the queue would get its turn in these frames. The state, the probe's
    // count and the server's count then show together that it did nothing.
    engine.RunFrames(5);
    EXPECT_EQ(velder.Router()->State(), State::Logout);
    EXPECT_EQ(velder.refreshRequests, 0);
    EXPECT_EQ(CountReceived(kRefreshPath), 0u);
    EXPECT_FALSE(std::filesystem::exists(TokenFile()));
    EXPECT_FALSE(Velder::Auth_IsAuthenticated());

    // The application authenticates again: a fresh boot.
    EXPECT_TRUE(Velder::Auth_AttemptAuthenticationIfNeed());
    EXPECT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
    // One boot from the start of the test and one after the logout: with the token gone there is
    // nothing to refresh.
    EXPECT_EQ(CountReceived(kBootPath), 2u);
}

// Override points that throw when told to.
class Throwing : public Velder {
public:
    using Velder::Velder;
    // Names the override that is to throw; empty matches none, and they all pass on to Velder. It
    // is static, so it can be set before Start makes the object, and it keeps its value across
    // Stop until a test clears it.
    static inline std::string throwIn;

    // Throws in the call itself, before there is a task to resume. Other overrides here throw from
    // inside a running task, and the router must report both in the same way.
    platform::FrameTask OnBootAuthRequest(SetHeaderAndData set) override {
        if (throwIn == "OnBootAuthRequest") throw std::runtime_error("no boot header");
        return Velder::OnBootAuthRequest(std::move(set));
    }
    // A coroutine, because of its co_yield: the throw comes one frame later, out of the resumed
    // task rather than out of the call. The arguments are taken by value, so they are still there
    // after the yield.
    platform::FrameTask OnBootAuthResponse(ResponseHeaders header, std::string data, AuthFailed failed) override {
        co_yield platform::NextFrame{};
        if (throwIn == "OnBootAuthResponse") throw std::runtime_error("bad boot answer");
        platform::FrameTask inner = Velder::OnBootAuthResponse(std::move(header), std::move(data), std::move(failed));
        co_yield std::move(inner);
    }
    // Yields only on the way to the throw, but the co_yield makes the whole function a coroutine.
    // The base's task therefore cannot be returned and is yielded as an inner task instead.
    platform::FrameTask OnTokenRefreshRequest(SetHeaderAndData set) override {
        if (throwIn == "OnTokenRefreshRequest") {
            co_yield platform::NextFrame{};
            throw std::runtime_error("no refresh header");
        }
        platform::FrameTask inner = Velder::OnTokenRefreshRequest(std::move(set));
        co_yield std::move(inner);
    }
    platform::FrameTask OnTokenRefreshResponse(ResponseHeaders header, std::string data, AuthFailed failed) override {
        if (throwIn == "OnTokenRefreshResponse") throw std::runtime_error("bad refresh answer");
        return Velder::OnTokenRefreshResponse(std::move(header), std::move(data), std::move(failed));
    }
    bool IsMaintenance(int code, const ResponseHeaders& header) override {
        // Only the router's own answers: the API's 401 that starts a refresh must pass.
        const bool routerAnswer = Router() && (Router()->State() == AuthRouter::AuthState::Booting ||
                                               Router()->State() == AuthRouter::AuthState::Refreshing);
        if (throwIn == "IsMaintenance" && routerAnswer) throw std::runtime_error("classification failed");
        return Velder::IsMaintenance(code, header);
    }
    platform::FrameTask OnLogout(std::function<void()> succeeded, std::function<void(std::string)> failed) override {
        if (throwIn == "OnLogout") throw std::runtime_error("cannot log out");
        return Velder::OnLogout(std::move(succeeded), std::move(failed));
    }
};

// One row of the table: the value for throwIn, whether the fault belongs to the refresh rather
// than the boot, and the exact reason expected. IsMaintenance is reported under
// HttpResponseHandling, the step that was running when it threw.
struct ThrowCase {
    const char* step;
    bool refresh;
    std::string reason;
};

TEST_F(AuthEdges, AnOverrideThatThrowsEndsTheAttemptInItsFailedStateAndCanBeRetried) {
    const ThrowCase cases[] = {
        {"OnBootAuthRequest", false, "OnBootAuthRequest threw: no boot header"},
        {"OnBootAuthResponse", false, "OnBootAuthResponse threw: bad boot answer"},
        {"IsMaintenance", false, "HttpResponseHandling threw: classification failed"},
        {"OnTokenRefreshRequest", true, "OnTokenRefreshRequest threw: no refresh header"},
        {"OnTokenRefreshResponse", true, "OnTokenRefreshResponse threw: bad refresh answer"},
        {"IsMaintenance", true, "HttpResponseHandling threw: classification failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.refresh ? " (refresh)" : " (boot)"));
        // Removes the token left by the round before. With it in place the start would be logged
        // on from the file and the boot overrides would not run.
        std::filesystem::remove_all(DataDir());
        // A refresh case needs a boot that succeeds first, so its fault is set further down, once
        // the device is logged on.
        Throwing::throwIn = c.refresh ? "" : c.step;
        Throwing& velder = Start<Throwing>();
        std::vector<std::pair<int, std::string>> failures;
        // Both callbacks fill one list, so the size check below also catches a failure reported
        // through both.
        auto record = [&](int code, const std::string& reason) { failures.emplace_back(code, reason); };
        velder.onBootAuthFailed = record;
        velder.onRefreshAuthFailed = record;
        if (c.refresh) {
            ASSERT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
            Throwing::throwIn = c.step;
            server.Respond("*", kApiPath, TestResponse::Text(401, ""));
            Velder::Http_Get(Url(kApiPath), nullptr, nullptr);
        }
        const State failed = c.refresh ? State::RefreshFailed : State::BootFailed;
        ASSERT_TRUE(RunUntil([&] { return !failures.empty(); }));
        // Gives a second report time to appear before the failures are counted.
        engine.RunFrames(3);
        EXPECT_EQ(velder.Router()->State(), failed);
        ASSERT_EQ(failures.size(), 1u);
        // The code is 0 because an exception, not an HTTP answer, ended the attempt.
        EXPECT_EQ(failures[0], (std::pair<int, std::string>{0, c.reason}));
        EXPECT_TRUE(log.Contains("AuthRouter: " + c.reason));

        // Fixed, the application's retry gets through.
        Throwing::throwIn.clear();
        EXPECT_TRUE(Velder::Auth_AttemptAuthenticationIfNeed());
        EXPECT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
        Stop();
    }
}

// Clears the switch first: it is static, and an ASSERT that fails in another test returns before
// that test's own clearing.
TEST_F(AuthEdges, AnOnLogoutThatThrowsFailsTheLogoutAndKeepsTheState) {
    Throwing::throwIn.clear();
    Throwing& velder = Start<Throwing>();
    ASSERT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
    Throwing::throwIn = "OnLogout";
    std::vector<std::string> reasons;
    // Both callbacks write to the same list, so a list of exactly one reason shows that the
    // failure was reported once and success was not.
    Velder::Auth_Logout([&] { reasons.push_back("succeeded"); }, [&](const std::string& r) { reasons.push_back(r); });
    engine.RunFrames(2);
    EXPECT_EQ(reasons, std::vector<std::string>{"OnLogout threw: cannot log out"});
    EXPECT_EQ(velder.Router()->State(), State::Logon);
    Throwing::throwIn.clear();
}

}  // namespace
}  // namespace velder_testing
