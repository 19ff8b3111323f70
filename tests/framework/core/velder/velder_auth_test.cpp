// Token refresh and logout through the framework's static operations.
#include "framework/representation/base64.h"
#include "tests/framework/core/velder/velder_fixture.h"

namespace velder_testing {
namespace {

using VelderFramework::AuthRouter;
using VelderFramework::Representation::Base64::Base64;

constexpr const char* kApiPath = "/tq_mirlo/api/status.php";

using Auth = VelderFixture;

// The refresh answer is held back, so the router stays in Refreshing while the test counts. The
// order matters: all hundred 401s are handled first, then a request is refused during the refresh,
// and only then is the answer released. One refresh request and one onAuthenticated call must
// remain for the hundred failures.
TEST_F(Auth, HundredUnauthorizedAnswersStartExactlyOneRefresh) {
    Velder& velder = StartLoggedOn("token-1");
    server.Respond("*", kApiPath, TestResponse::Text(401, "expired"));
    // The refresh answer waits until every 401 has been handled: a 401 handled
    // after the refresh ended would rightly start another one.
    server.Respond("*", kRefreshPath, TestResponse::Held(TestResponse::Text(200, "token-2")));
    int authenticated = 0;
    // Set after the log-on, so the count of 1 expected at the end belongs to the refresh alone.
    velder.onAuthenticated = [&] { ++authenticated; };

    std::vector<Failure> failures;
    // All hundred requests share this callback and append to the same vector, which therefore has
    // to outlive them.
    auto failed = [&](const std::string& id, int code, const std::string& reason, VelderFramework::VelderStatus s) {
        failures.push_back({id, code, reason, s});
    };
    for (int i = 0; i < 100; ++i) Velder::Http_Get(Url(kApiPath), nullptr, failed);
    // An ASSERT, because the checks that follow mean nothing until every request has failed. With
    // the refresh still held, none of these 401s can arrive after it.
    ASSERT_TRUE(RunUntil([&] { return failures.size() == 100; }));
    for (const auto& f : failures) {
        EXPECT_EQ(f.code, 401);
        // The reason is a fixed prefix followed by the answer's body, here "expired".
        EXPECT_EQ(f.reason, "httpResponseCodeError:expired");
        EXPECT_TRUE(f.status.isAuthFailed);
        EXPECT_FALSE(f.status.inMaintenance);
    }
    // Frames run until the refresh, committed by the first 401, has started.
    ASSERT_TRUE(RunUntil([&] { return server.HeldCount() == 1; }));
    EXPECT_EQ(velder.Router()->State(), AuthRouter::AuthState::Refreshing);

    // A request made while the refresh runs is refused in the next frame and sends nothing.
    const std::size_t sentBefore = CountReceived(kApiPath);
    std::vector<Failure> refused;
    Velder::Http_Get(Url(kApiPath), nullptr, [&](const std::string& id, int code, const std::string& reason,
                                                 VelderFramework::VelderStatus s) {
        refused.push_back({id, code, reason, s});
    });
    EXPECT_TRUE(refused.empty());  // never inside the call
    Frame();                       // the refusal's task starts and yields once
    Frame();
    ASSERT_EQ(refused.size(), 1u);
    // 10401 comes from the framework itself and not from an HTTP answer: the request count
    // compared further down shows that nothing was sent.
    EXPECT_EQ(refused[0].code, 10401);
    EXPECT_EQ(refused[0].reason, "not authenticated.");
    EXPECT_TRUE(refused[0].status.isAuthFailed);
    EXPECT_FALSE(refused[0].status.inMaintenance);

    // Only now does the server answer the refresh, with token-2 as the body.
    server.ReleaseHeld();
    ASSERT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
    EXPECT_EQ(CountReceived(kRefreshPath), 1u);
    // Compared after the refresh has ended, so a refused request that was merely queued and sent
    // later would show here too.
    EXPECT_EQ(CountReceived(kApiPath), sentBefore);
    EXPECT_EQ(authenticated, 1);
    // Kept in a local so that begin and end come from the same sequence and the iterator stays
    // valid for the checks on header and body.
    const auto refresh = server.Received();
    const auto it = std::find_if(refresh.begin(), refresh.end(), [](auto& r) { return r.path == kRefreshPath; });
    // The refresh identifies itself with the old token, Base64-encoded in the Authorization
    // header.
    EXPECT_EQ(*it->Header("Authorization"), Base64::FromString("token-1"));
    EXPECT_EQ(it->body, "some refresh data");

    // After the refresh, requests carry the new token.
    server.Respond("*", kApiPath, TestResponse::Text(200, "ok"));
    std::optional<std::string> answer;
    Velder::Http_Get(Url(kApiPath), [&](const std::string&, const std::string& body) { answer = body; }, nullptr);
    ASSERT_TRUE(RunUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, "ok");
    // The last request received is the API call just answered, so this header shows that token-2
    // has replaced token-1 for ordinary requests.
    EXPECT_EQ(*server.Received().back().Header("Authorization"), Base64::FromString("token-2"));
    EXPECT_FALSE(log.ContainsSubstring("token-2"));
}

// The failure is forced on the client side while the requests still reach the server, which lets
// the test count the attempts. It then checks what a callback hears when it is set after the
// failure.
TEST_F(Auth, RefreshFailuresRetryThenReportTheLastOne) {
    Velder& velder = StartLoggedOn();
    Velder::forceFailTokenRefresh = true;
    std::optional<std::pair<int, std::string>> failure;
    velder.onRefreshAuthFailed = [&](int code, const std::string& reason) { failure = {code, reason}; };
    server.Respond("*", kApiPath, TestResponse::Text(401, ""));
    // Both callbacks are null because this request only has to provoke the 401 that starts the
    // refresh.
    Velder::Http_Get(Url(kApiPath), nullptr, nullptr);
    // The wait ends at the first report, so the count of four below (one attempt and three
    // retries) shows that the retries came before it.
    ASSERT_TRUE(RunUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, (std::pair<int, std::string>{500, "failed by forceFailTokenRefresh = true."}));
    EXPECT_EQ(CountReceived(kRefreshPath), 4u);
    EXPECT_TRUE(velder.Router()->IsTokenRefreshFailed());

    int late = 0;
    // The router has already failed, so the setter calls the new callback inside the call, with
    // code 0 and a fixed reason instead of the earlier 500.
    Velder::Auth_SetOnRefreshAuthFailed([&](int code, const std::string& reason) {
        ++late;
        EXPECT_EQ(code, 0);
        EXPECT_EQ(reason, "already failed to refresh token. let's show interface.");
    });
    EXPECT_EQ(late, 1);
}

// A 401 to the refresh itself is final, unlike the failures that are retried. The test follows the
// whole path: one report and a deleted token, then a boot in place of a refresh, then an ordinary
// refresh again.
TEST_F(Auth, ARefreshRefusedAsUnauthorizedReportsRefreshFailedAndTheNextAttemptBootsAfresh) {
    Velder& velder = StartLoggedOn();
    std::vector<std::pair<int, std::string>> refreshFailed;
    velder.onRefreshAuthFailed = [&](int code, const std::string& reason) { refreshFailed.emplace_back(code, reason); };
    int authenticated = 0;
    velder.onAuthenticated = [&] { ++authenticated; };
    server.Respond("*", kApiPath, TestResponse::Text(401, ""));
    server.Respond("*", kRefreshPath, TestResponse::Text(401, "token is unknown"));
    Velder::Http_Get(Url(kApiPath), nullptr, nullptr);
    ASSERT_TRUE(RunUntil([&] { return velder.Router()->IsTokenRefreshFailed(); }));
    // A few more frames give an unwanted retry or a second report the chance to show before the
    // counts are checked.
    for (int i = 0; i < 5; ++i) Frame();
    // A token the server will never take again: no retries, a report, and the token goes.
    ASSERT_EQ(refreshFailed.size(), 1u);
    EXPECT_EQ(refreshFailed[0], (std::pair<int, std::string>{401, "httpResponseCodeError:token is unknown"}));
    EXPECT_EQ(CountReceived(kRefreshPath), 1u);
    EXPECT_FALSE(std::filesystem::exists(TokenFile())) << "the next start is a first boot";
    EXPECT_TRUE(log.ContainsSubstring("the refresh endpoint refused the token; the next authentication boots afresh."));

    // The next attempt boots instead of refreshing a dead token.
    server.Respond("*", kBootPath, TestResponse::Text(200, "token-3"));
    // Boots and callbacks are compared as differences, so whatever the log-on contributed does not
    // matter.
    const int authenticatedBefore = authenticated;
    const std::size_t bootsBefore = CountReceived(kBootPath);
    EXPECT_TRUE(Velder::Auth_AttemptAuthenticationIfNeed());
    ASSERT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
    // Still the one refused refresh: the attempt went to the boot path.
    EXPECT_EQ(CountReceived(kRefreshPath), 1u);
    EXPECT_EQ(CountReceived(kBootPath), bootsBefore + 1);
    EXPECT_EQ(*server.Received().back().Header("Authorization"), Base64::FromString("abc")) << "the boot credential";
    EXPECT_EQ(velder.Tokens().Load(), "token-3");
    EXPECT_EQ(authenticated, authenticatedBefore + 1);

    // Back to normal: the next refused refresh is refreshed again after a new 401.
    server.Respond("*", kRefreshPath, TestResponse::Text(200, "token-4"));
    // The API path still answers 401 from the setup above, so this request starts the refresh.
    Velder::Http_Get(Url(kApiPath), nullptr, nullptr);
    // Both conditions are needed. The device still counts as authenticated until the 401 is
    // handled, and the refresh request is counted before its answer has been taken in.
    ASSERT_TRUE(RunUntil([&] { return CountReceived(kRefreshPath) == 2u && Velder::Auth_IsAuthenticated(); }));
    EXPECT_EQ(velder.Tokens().Load(), "token-4");
}

// Status 599 says nothing about the token, so it must survive, in contrast to a 401. The state
// still becomes refresh-failed, but the callback stays silent.
TEST_F(Auth, ARefreshUnderMaintenanceEndsInRefreshFailedWithoutCallbackAndKeepsTheToken) {
    Velder& velder = StartLoggedOn();
    int refreshFailed = 0;
    velder.onRefreshAuthFailed = [&](int, const std::string&) { ++refreshFailed; };
    server.Respond("*", kApiPath, TestResponse::Text(401, ""));
    server.Respond("*", kRefreshPath, TestResponse::Text(599, "maintenance"));
    Velder::Http_Get(Url(kApiPath), nullptr, nullptr);
    ASSERT_TRUE(RunUntil([&] { return velder.Router()->IsTokenRefreshFailed(); }));
    // The state is already final here; the extra frames would let a late callback be counted.
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(refreshFailed, 0);
    EXPECT_EQ(velder.Tokens().Load(), "token-1");

    // The application retries the refresh; a good answer brings the device back.
    server.Respond("*", kRefreshPath, TestResponse::Text(200, "token-3"));
    EXPECT_TRUE(Velder::Auth_AttemptAuthenticationIfNeed());
    ASSERT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
    // One request answered 599 and one answered 200: maintenance caused no automatic retries, and
    // the kept token led to a refresh, not a boot.
    EXPECT_EQ(CountReceived(kRefreshPath), 2u);
    EXPECT_EQ(velder.Tokens().Load(), "token-3");
}

TEST_F(Auth, FailureCallbacksSetBeforeTheRouterExistsAreKeptAndHeard) {
    // What a game does: EntryPoint, then its callbacks at once, before any frame made the router.
    server.Respond("*", kBootPath, TestResponse::Text(401, "no"));
    Velder& velder = Start();
    // The precondition of the test: with a router already present, the setters would not have to
    // keep the callbacks for later.
    ASSERT_EQ(velder.Router(), nullptr);
    std::vector<std::pair<int, std::string>> bootFailures;
    int refreshFailures = 0;
    Velder::Auth_SetOnBootAuthFailed([&](int code, const std::string& reason) { bootFailures.emplace_back(code, reason); });
    Velder::Auth_SetOnRefreshAuthFailed([&](int, const std::string&) { ++refreshFailures; });
    EXPECT_TRUE(bootFailures.empty()) << "nothing has failed yet";
    // The boot runs only in these frames, so the failure has to reach a callback stored before the
    // router was made.
    ASSERT_TRUE(RunUntil([&] { return !bootFailures.empty(); }));
    EXPECT_EQ(bootFailures, (std::vector<std::pair<int, std::string>>{{401, "httpResponseCodeError:no"}}));
    EXPECT_EQ(refreshFailures, 0);
}

// Holding the boot answer keeps the router in Booting for as long as the test needs, so both
// refusals can be seen before a logout succeeds.
TEST_F(Auth, LogoutRefusedUntilLoggedOnThenDeletesTheToken) {
    server.Respond("*", kBootPath, TestResponse::Held(TestResponse::Text(200, "token-1")));
    Start();
    std::vector<std::string> reasons;
    auto failed = [&](const std::string& reason) { reasons.push_back(reason); };
    Velder::Auth_Logout(nullptr, failed);  // no router before the boot's frames
    ASSERT_TRUE(RunUntil([&] { return server.HeldCount() == 1; }));
    Velder::Auth_Logout(nullptr, failed);  // Booting
    // No frame runs between the second logout and this check, so the refusal is delivered inside
    // the call.
    ASSERT_EQ(reasons.size(), 2u);
    EXPECT_EQ(reasons[0],
              "Velder is not ready. maybe OverrideoPoints/OnBootApplication, IsFirstBoot, OnBootAuthRequest or "
              "OnBootAuthResponse is not finished yet.");
    EXPECT_EQ(reasons[1], "not logged in yet.");

    server.ReleaseHeld();
    ASSERT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
    bool loggedOut = false;
    Velder::Auth_Logout([&] { loggedOut = true; }, failed);
    ASSERT_TRUE(RunUntil([&] { return loggedOut; }));
    EXPECT_FALSE(Velder::Auth_IsAuthenticated());
    EXPECT_FALSE(std::filesystem::exists(TokenFile()));
    // The successful logout must not call the failure callback as well, so the two earlier
    // refusals remain the only ones.
    EXPECT_EQ(reasons.size(), 2u);
}

TEST_F(Auth, SetOnAuthenticatedCallsAtOnceWhenLoggedOn) {
    StartLoggedOn();
    int calls = 0;
    Velder::Auth_SetOnAuthenticated([&] { ++calls; });
    // No frame has run since the setter, so the call can only have come from inside it.
    EXPECT_EQ(calls, 1);
}

// Start is not called here, so the static operations have to cope without an instance: the queries
// return false, and a request fails without reaching the network.
TEST_F(Auth, OperationsWithoutInstanceFindNothing) {
    EXPECT_FALSE(Velder::Auth_IsAuthenticated());
    EXPECT_FALSE(Velder::Auth_AttemptAuthenticationIfNeed());
    std::vector<Failure> failures;
    // The id is known only once the call returns, but the callback runs before that. It therefore
    // stores the id it was given, and the two are compared afterwards.
    const std::string id = Velder::Http_Get(
        Url(kApiPath), nullptr,
        [&](const std::string& i, int code, const std::string& reason, VelderFramework::VelderStatus s) {
            failures.push_back({i, code, reason, s});
        });
    ASSERT_EQ(failures.size(), 1u);  // at once: there is no dispatcher to deliver it later
    EXPECT_EQ(failures[0].connectionId, id);
    EXPECT_EQ(failures[0].code, 10401);
    EXPECT_EQ(failures[0].reason, "Velder is null.");
    EXPECT_EQ(failures[0].status, VelderFramework::VelderStatus{});
    EXPECT_EQ(server.ReceivedCount(), 0u);
}

}  // namespace
}  // namespace velder_testing
