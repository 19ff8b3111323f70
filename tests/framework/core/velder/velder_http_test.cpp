// The authenticated HTTP operations: what reaches the wire, and how every
// answer is classified.
#include "framework/representation/base64.h"
#include "tests/framework/core/velder/velder_fixture.h"

namespace velder_testing {
namespace {

using VelderFramework::RequestHeaders;
using VelderFramework::VelderStatus;
using VelderFramework::Representation::Base64::Base64;

constexpr const char* kApiPath = "/tq_mirlo/api/call.php";

// A framework object whose response validation a test can script.
class ValidatingVelder : public Velder {
public:
    using Velder::Velder;
    using Velder::OnValidateHttpResponse;
    // Empty accepts every answer; a value rejects it with that text as the reason. It is static
    // because Start constructs the object, so it has to be reset after use.
    static inline std::optional<std::string> rejectWith;
    bool OnValidateHttpResponse(const std::string&, const std::string&, const VelderFramework::ResponseHeaders&,
                                const std::string&, std::string& reason) override {
        if (!rejectWith) return true;
        reason = *rejectWith;
        return false;
    }
};

struct Outcome {
    std::optional<std::string> body;
    std::optional<Failure> failure;
    // True for either outcome, so a wait on it ends on success and on failure alike.
    bool Done() const { return body || failure; }
};

// The callback holds a reference, so the Outcome has to outlive the request. The check inside runs
// before the value is stored and therefore catches a failure that follows a success as well as a
// repeated failure.
Velder::Failed Record(Outcome& outcome) {
    return [&outcome](const std::string& id, int code, const std::string& reason, VelderStatus status) {
        EXPECT_FALSE(outcome.Done()) << "a second callback";
        outcome.failure = Failure{id, code, reason, status};
    };
}

Velder::TextSucceeded RecordBody(Outcome& outcome) {
    return [&outcome](const std::string&, const std::string& body) {
        EXPECT_FALSE(outcome.Done()) << "a second callback";
        outcome.body = body;
    };
}

struct HttpApi : VelderFixture {
    int maintenanceActions = 0;

    // Gives a fresh framework object on the same data directory, keys and server, so no router or
    // maintenance state passes from one row to the next.
    Velder& Restart() {
        Stop();
        Velder& velder = Start<ValidatingVelder>();
        EXPECT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
        // Registered only after the logon, so the count covers the request a test makes and not
        // the boot.
        Velder::Maintenance_SetOnMaintenance([this]() -> platform::FrameTask {
            ++maintenanceActions;
            co_return;
        });
        return velder;
    }
};

// One row of the table: what the server and the switches do, followed by what the caller must be
// told and which follow-up must start. A null forceSwitch means that no switch is set.
struct FailureRow {
    const char* name;
    TestResponse response;
    bool* forceSwitch;
    std::optional<std::string> rejectWith;
    enum class Target { Server, ClosedPort } target;
    int code;
    std::string reason;  // "*" = any non-empty text
    VelderStatus status;
    int maintenanceActions;
    bool refreshStarts;
};

TEST_F(HttpApi, EveryAnswerIsClassifiedAsTheFailureTableSays) {
    StartLoggedOn();
    // Two rows show how the switches differ. With forced maintenance the caller still sees the
    // real 200, together with a fixed text and the maintenance flag. With the code forced to 401
    // the server's 200 is replaced, the reason is empty, and the answer is treated as an
    // authentication failure that starts a refresh.
    const FailureRow rows[] = {
        {"forceFailHttp", TestResponse::Text(200, "ok"), &Velder::forceFailHttp, {}, FailureRow::Target::Server, 200,
         "intentional http failure.", {false, false}, 0, false},
        {"network failure", TestResponse::Text(200, "ok"), nullptr, {}, FailureRow::Target::ClosedPort, 0, "*",
         {false, false}, 0, false},
        {"2xx under forced maintenance", TestResponse::Text(200, "ok"), &Velder::forceMaintenance, {},
         FailureRow::Target::Server, 200, "good status code but under maintenance or failed to auth or both.",
         {true, false}, 1, false},
        {"2xx under forced auth failure", TestResponse::Text(204, ""), &Velder::forceFailAuthentication, {},
         FailureRow::Target::Server, 204, "good status code but under maintenance or failed to auth or both.",
         {false, true}, 0, true},
        {"2xx rejected by validation", TestResponse::Text(200, "ok"), nullptr, "bad signature",
         FailureRow::Target::Server, 200, "bad signature", {false, false}, 0, false},
        {"599", TestResponse::Text(599, "maint"), nullptr, {}, FailureRow::Target::Server, 599,
         "httpResponseCodeError:maint", {true, false}, 1, false},
        {"401", TestResponse::Text(401, "who"), nullptr, {}, FailureRow::Target::Server, 401,
         "httpResponseCodeError:who", {false, true}, 0, true},
        {"other code", TestResponse::Text(404, "no"), nullptr, {}, FailureRow::Target::Server, 404,
         "httpResponseCodeError:no", {false, false}, 0, false},
        {"success forced to 401", TestResponse::Text(200, "ok"), &Velder::forceSetHttpCodeAsUnauthorized, {},
         FailureRow::Target::Server, 401, "", {false, true}, 0, true},
        // The connection reports the code it received with the library's text;
        // a 2xx cut short is still a network failure, not a success.
        // The connection reports a 2xx that did not arrive whole as a network failure (code 0).
        {"2xx answer cut short", TestResponse::Faulty(TestResponse::Fault::Truncated), nullptr, {},
         FailureRow::Target::Server, 0, "*", {false, false}, 0, false},
    };
    // A server is started only to obtain a port and is then stopped, which leaves an address where
    // nothing listens. The URL is taken while it still runs.
    testing_support::TestHttpServer closed;
    const std::string closedUrl = closed.Url(kApiPath);
    closed.Stop();

    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The restart comes before the switch and the validation are set, so that the boot runs
        // without them and only the request below is affected.
        Velder& velder = Restart();
        maintenanceActions = 0;
        server.Respond("*", kApiPath, row.response);
        ValidatingVelder::rejectWith = row.rejectWith;
        if (row.forceSwitch) *row.forceSwitch = true;
        // The server's record also holds the refreshes of earlier rows, so only a rise above this
        // count belongs to this row.
        const std::size_t refreshesBefore = CountReceived(kRefreshPath);

        Outcome outcome;
        const std::string url = row.target == FailureRow::Target::Server ? Url(kApiPath) : closedUrl;
        const std::string id = Velder::Http_Get(url, RecordBody(outcome), Record(outcome));
        ASSERT_TRUE(RunUntil([&] { return outcome.Done(); }));
        // Cleared as soon as the outcome is in, so that the refresh and the next row's boot are
        // not forced to fail as well.
        Velder::ResetAllForceSetting();
        ValidatingVelder::rejectWith.reset();
        for (int i = 0; i < 3; ++i) Frame();  // committed maintenance tasks run

        ASSERT_TRUE(outcome.failure.has_value()) << "succeeded with " << outcome.body.value_or("");
        // The failure must carry the same id that the call returned, since that is how a caller
        // matches the two.
        EXPECT_EQ(outcome.failure->connectionId, id);
        EXPECT_EQ(outcome.failure->code, row.code);
        if (row.reason == "*")
            EXPECT_FALSE(outcome.failure->reason.empty());
        else
            EXPECT_EQ(outcome.failure->reason, row.reason);
        EXPECT_EQ(outcome.failure->status, row.status) << outcome.failure->status.ToString();
        EXPECT_EQ(maintenanceActions, row.maintenanceActions);
        // The refresh may still be under way or may already have reached the server, depending on
        // timing, so either sign counts as started.
        EXPECT_EQ(velder.Router()->State() == VelderFramework::AuthRouter::AuthState::Refreshing ||
                      CountReceived(kRefreshPath) > refreshesBefore,
                  row.refreshStarts);
        // Lets a refresh that was started finish before the next restart. The result is ignored,
        // because the next row checks its own logon.
        RunUntil([] { return Velder::Auth_IsAuthenticated(); });
    }
}

TEST_F(HttpApi, AnAnswerPastTheSizeLimitFailsAsANetworkFailureSayingSo) {
    StartLoggedOn();
    const std::size_t limit = VelderFramework::BackyardSettings::HTTP_MAX_ANSWER_BYTES;
    // Tests both sides of the boundary: an answer of exactly the limit succeeds, and one byte more
    // fails.
    for (const auto& [size, fails] : {std::pair{limit, false}, std::pair{limit + 1, true}}) {
        server.Respond("*", kApiPath, TestResponse::Text(200, std::string(size, 'a')));
        Outcome outcome;
        Velder::Http_Get(Url(kApiPath), RecordBody(outcome), Record(outcome));
        // The body is large and crosses a real connection, so this wait gets 20 s instead of the
        // usual 5.
        ASSERT_TRUE(RunUntil([&] { return outcome.Done(); }, std::chrono::seconds(20)));
        ASSERT_EQ(outcome.failure.has_value(), fails) << size;
        if (!fails) continue;
        // Code 0 although the server sent a 200: the answer counts as a network failure, and
        // neither status flag is set.
        EXPECT_EQ(outcome.failure->code, 0);
        EXPECT_EQ(outcome.failure->reason, "answer too large: more than " + std::to_string(limit) + " bytes");
        EXPECT_EQ(outcome.failure->status, VelderStatus{});
    }
}

TEST_F(HttpApi, AnEndlessErrorPageIsCutToItsFirst64KiBAndKeepsItsMeaning) {
    Restart();
    struct Row {
        int status;
        bool inMaintenance;
        bool isAuthFailed;
    };
    for (const Row row : {Row{599, true, false}, Row{401, false, true}, Row{503, false, false}}) {
        SCOPED_TRACE(row.status);
        TestResponse huge = TestResponse::Text(row.status, "");
        huge.fault = TestResponse::Fault::Huge;  // 256 MiB of 'x', streamed
        huge.hugeBytes = std::size_t{256} << 20;
        server.Respond("*", kApiPath, huge);
        Outcome outcome;
        Velder::Http_Get(Url(kApiPath), RecordBody(outcome), Record(outcome));
        ASSERT_TRUE(RunUntil([&] { return outcome.Done(); }, std::chrono::seconds(20)));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->code, row.status);
        EXPECT_EQ(outcome.failure->reason, "httpResponseCodeError:" + std::string(64 * 1024, 'x'));
        EXPECT_EQ(outcome.failure->status.inMaintenance, row.inMaintenance);
        EXPECT_EQ(outcome.failure->status.isAuthFailed, row.isAuthFailed);
        RunUntil([] { return Velder::Auth_IsAuthenticated(); });
    }
}

TEST_F(HttpApi, TimeOutOnTheClockIsReportedAs408) {
    StartLoggedOn();
    server.Respond("*", kApiPath, TestResponse::Held());
    Outcome outcome;
    VelderFramework::HttpOptions options;
    options.timeoutSec = 5;
    Velder::Http_Get(Url(kApiPath), RecordBody(outcome), Record(outcome), options);
    // The clock moves 0.1 s per frame, so the 5 s time-out is reached after about 50 frames, well
    // inside the 10 s allowed and without a real wait.
    ASSERT_TRUE(RunClockUntil([&] { return outcome.Done(); }, 10));
    ASSERT_TRUE(outcome.failure.has_value());
    // The server sent no answer, so this code comes from the client side.
    EXPECT_EQ(outcome.failure->code, 408);
    EXPECT_EQ(outcome.failure->reason, "timeout. sec:5");
    EXPECT_EQ(outcome.failure->status, VelderStatus{});
}

TEST_F(HttpApi, TwoMaintenanceAnswersInOneFrameStartTwoActions) {
    // Restart is used instead of StartLoggedOn because it registers the maintenance action that is
    // counted below.
    Restart();
    server.Respond("*", kApiPath, TestResponse::Text(599, "maintenance page"));
    Outcome first, second;
    Velder::Http_Get(Url(kApiPath), RecordBody(first), Record(first));
    Velder::Http_Get(Url(kApiPath), RecordBody(second), Record(second));
    ASSERT_TRUE(RunUntil([&] { return first.Done() && second.Done(); }));
    for (int i = 0; i < 3; ++i) Frame();
    // Each answer starts its own action, so the count is 2; a second answer is not merged into an
    // action that has already been started.
    EXPECT_EQ(maintenanceActions, 2);
    EXPECT_TRUE(first.failure->status.inMaintenance);
    EXPECT_TRUE(second.failure->status.inMaintenance);
}

TEST_F(HttpApi, AuthenticatedRequestCarriesCallerFieldsThenVersionThenToken) {
    Velder& velder = StartLoggedOn("token-1");
    server.Respond("*", kApiPath, TestResponse::Text(200, "ok"));
    RequestHeaders header{{"X-First", "1"}, {"X-Second", "2"}};
    Outcome outcome;
    VelderFramework::HttpOptions options;
    // The options hold only a pointer to the map, and the framework adds its own fields to that
    // same map.
    options.additionalHeader = &header;
    Velder::Http_Post(Url(kApiPath), "payload", RecordBody(outcome), Record(outcome), options);
    // The caller's map comes back holding the framework's fields.
    ASSERT_NE(header.Find("appversion"), nullptr);
    ASSERT_NE(header.Find("Authorization"), nullptr);
    // No frame has run yet, so the fields are added within the call itself and not when the
    // request is sent.
    EXPECT_EQ(*header.Find("appversion"), velder.OnAppVersionRequired());
    ASSERT_TRUE(RunUntil([&] { return outcome.Done(); }));
    ASSERT_EQ(outcome.body, "ok");

    // The last request on record is the one just answered; the boot came before it.
    const ReceivedRequest request = server.Received().back();
    // Keeps just the fields of interest, in the order they arrived, because the HTTP library sends
    // others of its own. resversion is let through although it is not expected, so its presence
    // would make the comparison fail.
    std::vector<std::string> ours;
    for (const auto& [name, value] : request.headers)
        if (name == "X-First" || name == "X-Second" || name == "appversion" || name == "Authorization" ||
            name == "resversion")
            ours.push_back(name);
    EXPECT_EQ(ours, (std::vector<std::string>{"X-First", "X-Second", "appversion", "Authorization"}));
    // The encoded token is the whole value, with no scheme word such as Bearer before it.
    EXPECT_EQ(*request.Header("Authorization"), Base64::FromString("token-1"));
    EXPECT_EQ(request.body, "payload");
}

TEST_F(HttpApi, EachFormSendsItsMethodAndBody) {
    StartLoggedOn();
    // The server echoes the method and body, so a single string shows both what was sent and that
    // the answer came back intact.
    server.On("*", kApiPath, [](const ReceivedRequest& r) { return TestResponse::Text(200, r.method + ":" + r.body); });
    // A zero byte and 0xff show that a binary body is neither cut at the first zero nor converted
    // as text.
    const std::vector<std::uint8_t> binary{0, 1, 0xff, 'x'};
    struct Row {
        const char* name;
        std::function<void(Outcome&)> call;
        std::string answer;
    };
    // Turns the bytes into a string by range, which keeps zero bytes, so that text and binary
    // forms can be compared in the same way.
    auto bytesInto = [](Outcome& o) {
        return [&o](const std::string&, const VelderFramework::HttpBytes& b) { o.body = std::string(b.begin(), b.end()); };
    };
    const std::string url = Url(kApiPath);
    // ByBytes refers to the type of the answer: PostByBytes sends the text c and receives bytes.
    // In the row for DeleteByBytes the payload is passed in but does not reach the server, so the
    // echo ends after the colon.
    const Row rows[] = {
        {"Get", [&](Outcome& o) { Velder::Http_Get(url, RecordBody(o), Record(o)); }, "GET:"},
        {"Post", [&](Outcome& o) { Velder::Http_Post(url, "a", RecordBody(o), Record(o)); }, "POST:a"},
        {"Put", [&](Outcome& o) { Velder::Http_Put(url, "b", RecordBody(o), Record(o)); }, "PUT:b"},
        {"Delete", [&](Outcome& o) { Velder::Http_Delete(url, RecordBody(o), Record(o)); }, "DELETE:"},
        {"GetByBytes", [&](Outcome& o) { Velder::Http_GetByBytes(url, bytesInto(o), Record(o)); }, "GET:"},
        {"PostByBytes", [&](Outcome& o) { Velder::Http_PostByBytes(url, "c", bytesInto(o), Record(o)); }, "POST:c"},
        {"PutByBytes", [&](Outcome& o) { Velder::Http_PutByBytes(url, "d", bytesInto(o), Record(o)); }, "PUT:d"},
        {"DeleteByBytes sends no body",
         [&](Outcome& o) { Velder::Http_DeleteByBytes(url, "only for the delegate", bytesInto(o), Record(o)); },
         "DELETE:"},
        {"Post bytes", [&](Outcome& o) { Velder::Http_Post(url, binary, bytesInto(o), Record(o)); },
         "POST:" + std::string(binary.begin(), binary.end())},
        {"Put bytes", [&](Outcome& o) { Velder::Http_Put(url, binary, bytesInto(o), Record(o)); },
         "PUT:" + std::string(binary.begin(), binary.end())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome outcome;
        row.call(outcome);
        // Each row is awaited before the next one starts, so an echo cannot be taken for that of
        // another request.
        ASSERT_TRUE(RunUntil([&] { return outcome.Done(); }));
        EXPECT_EQ(outcome.body, row.answer);
    }
}

TEST_F(HttpApi, ConnectionIdIsTheCallersUnlessEmpty) {
    StartLoggedOn();
    server.Respond("*", kApiPath, TestResponse::Text(200, "ok"));
    std::string seen;
    auto succeeded = [&](const std::string& id, const std::string&) { seen = id; };
    VelderFramework::HttpOptions mine;
    mine.userConnectionId = "mine";
    // The failure callback may be null. The id is returned at once, before the answer arrives.
    EXPECT_EQ(Velder::Http_Get(Url(kApiPath), succeeded, nullptr, mine), "mine");
    ASSERT_TRUE(RunUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, "mine");

    seen.clear();
    VelderFramework::HttpOptions empty;
    // An id that is set but empty counts as none given, and the framework makes one.
    empty.userConnectionId = "";
    const std::string id = Velder::Http_Get(Url(kApiPath), succeeded, nullptr, empty);
    // 36 characters is the length of a UUID in its usual text form, 32 hexadecimal digits and 4
    // hyphens.
    EXPECT_EQ(id.size(), 36u);
    ASSERT_TRUE(RunUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, id);
}

TEST_F(HttpApi, AnnouncedAppVersionReachesOnNewAppRequestedAfterTheCaller) {
    StartLoggedOn();
    std::vector<std::string> order;
    // Takes the place of the default report, which would only write to the log.
    Velder::Debug_SetOverridePoint_OnNewAppRequested([&](const std::string& v) { order.push_back("new:" + v); });
    server.Respond("*", kApiPath, TestResponse::Text(200, "ok", {{"AppVersion", "9.9.9"}}));
    Velder::Http_Get(Url(kApiPath), [&](const std::string&, const std::string&) { order.push_back("caller"); }, nullptr);
    ASSERT_TRUE(RunUntil([&] { return order.size() == 2; }));
    // The caller gets its answer first and the new version is announced after it, so the order in
    // the vector matters.
    EXPECT_EQ(order, (std::vector<std::string>{"caller", "new:9.9.9"}));

    // Without the field nothing is announced, unless forceAppUpdated says so.
    order.clear();
    server.Respond("*", kApiPath, TestResponse::Text(200, "ok"));
    Velder::Http_Get(Url(kApiPath), [&](const std::string&, const std::string&) { order.push_back("caller"); }, nullptr);
    ASSERT_TRUE(RunUntil([&] { return !order.empty(); }));
    EXPECT_EQ(order, std::vector<std::string>{"caller"});

    order.clear();
    // ResetAllForceSetting is not relied on for this switch; the fixture's destructor clears it
    // separately.
    Velder::forceAppUpdated = true;
    Velder::Http_Get(Url(kApiPath), [&](const std::string&, const std::string&) { order.push_back("caller"); }, nullptr);
    ASSERT_TRUE(RunUntil([&] { return order.size() == 2; }));
    // The forced version is the current one with a 1 put in front, so it always differs: 1.0.0
    // would be announced as 11.0.0.
    EXPECT_EQ(order[1], "new:1" + Velder::velder->OnAppVersionRequired());
}

TEST_F(HttpApi, DefaultNewAppReportIsLogged) {
    StartLoggedOn();
    // The field is in lower case here and in mixed case in the test above, and both spellings are
    // recognised.
    server.Respond("*", kApiPath, TestResponse::Text(200, "ok", {{"appversion", "2.0"}}));
    bool done = false;
    Velder::Http_Get(Url(kApiPath), [&](const std::string&, const std::string&) { done = true; }, nullptr);
    ASSERT_TRUE(RunUntil([&] { return done; }));
    // RunUntil checks its condition after a whole frame, so a report that follows the caller's
    // callback within that frame is already in the log.
    EXPECT_TRUE(log.Contains("new app version:2.0 is ready on store!"));
}

// Needs no framework object, so it is a plain TEST. The flags are written as True and False with a
// capital letter.
TEST(VelderStatusText, ToStringWritesBothFlags) {
    const std::pair<VelderStatus, const char*> rows[] = {
        {{false, false}, "inMaintenance:False isAuthFailed:False"},
        {{true, false}, "inMaintenance:True isAuthFailed:False"},
        {{false, true}, "inMaintenance:False isAuthFailed:True"},
        {{true, true}, "inMaintenance:True isAuthFailed:True"},
    };
    for (const auto& [status, text] : rows) EXPECT_EQ(status.ToString(), text);
    EXPECT_FALSE(VelderStatus{}.HasError());
}

// Http_* take absolute URLs; ServerUrl makes one of a path under the game
// server's base, and refuses a path that could name another place.
TEST_F(HttpApi, ServerUrlMakesTheGameServersUrlOfAPathAndARelativeUrlIsNotResolved) {
    StartLoggedOn();
    server.Respond("*", kApiPath, TestResponse::Text(200, "ok"));
    const auto url = Velder::ServerUrl("api/call.php");
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, Url(kApiPath));
    Outcome outcome;
    Velder::Http_Get(*url, RecordBody(outcome), Record(outcome));
    ASSERT_TRUE(RunUntil([&] { return outcome.Done(); }));
    EXPECT_EQ(outcome.body, "ok");

    EXPECT_FALSE(Velder::ServerUrl("../api/call.php"));
    EXPECT_TRUE(log.ContainsSubstring("Velder.ServerUrl: not a path under the game server: ../api/call.php"));
    EXPECT_FALSE(Velder::ServerUrl("https://elsewhere.example/api/call.php"));

    const std::size_t received = server.Received().size();
    Outcome relative;
    Velder::Http_Get("api/call.php", RecordBody(relative), Record(relative));
    ASSERT_TRUE(RunUntil([&] { return relative.Done(); }));
    ASSERT_TRUE(relative.failure);
    EXPECT_EQ(relative.failure->code, 0) << relative.failure->reason;
    EXPECT_EQ(server.Received().size(), received);
}

TEST(VelderServerUrl, WithoutAnInstanceItFollowsTheDeploymentSettings) {
    ASSERT_FALSE(Velder::velder);
    EXPECT_EQ(Velder::ServerUrl("index.php"), VelderFramework::DeploymentSettings::Load().serverUrl + "index.php");
}

// The checks come in pairs. IsMaintenance and IsAuthFailed honour the force switches and therefore
// say yes to a plain 200, while IsUnderMaintenance and IsUnauthorized judge only the answer and
// say no.
TEST_F(HttpApi, MaintenanceChecksIgnoreOrHonourTheSwitch) {
    Velder& velder = StartLoggedOn();
    Velder::forceMaintenance = true;
    EXPECT_TRUE(velder.IsMaintenance(200, std::nullopt));
    EXPECT_FALSE(velder.IsUnderMaintenance(200, std::nullopt));
    Velder::forceFailAuthentication = true;
    EXPECT_TRUE(velder.IsAuthFailed(200, std::nullopt));
    EXPECT_FALSE(velder.IsUnauthorized(200, std::nullopt));
}

}  // namespace
}  // namespace velder_testing
