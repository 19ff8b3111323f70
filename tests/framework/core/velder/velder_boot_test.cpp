// The boot of the framework object: first and later starts, the stored
// token, the boot back-off on the manual clock and the force switches.
#include <fstream>
#include <sys/stat.h>

#include "framework/representation/base64.h"
#include "platform/storage/atomic_file.h"
#include "tests/framework/core/velder/velder_fixture.h"

namespace velder_testing {
namespace {

using VelderFramework::AuthRouter;
using VelderFramework::Representation::Base64::Base64;

// A file that cannot be read gives an empty string, the same as an empty file. A caller that
// checks for the absence of a text must therefore make sure first that the file exists.
std::string ReadText(const std::filesystem::path& file) {
    auto bytes = platform::ReadWholeFile(file);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Records when each boot request is made and how the boot ended.
class BootProbe : public Velder {
public:
    using Velder::Velder;
    // Points to a vector owned by the test. It is static so that it can be set before Start makes
    // the object, and it must be null again before that vector goes away. While it is null,
    // nothing is recorded.
    static inline std::vector<double>* requestTimes = nullptr;

    // Notes the time at the call, before the request is built or sent, so the times mark the start
    // of each attempt.
    platform::FrameTask OnBootAuthRequest(SetHeaderAndData set) override {
        if (requestTimes) requestTimes->push_back(seconds());
        return Velder::OnBootAuthRequest(std::move(set));
    }
    // The clock counts 10,000,000 ticks to the second, so 25,000,000 ticks give 2.5.
    double seconds() const { return static_cast<double>(Clock().UtcNow()) / 1e7; }
};

using Boot = VelderFixture;

TEST_F(Boot, FirstStartObtainsTheTokenAndStoresItProtected) {
    int authenticated = 0;
    Velder& velder = Start();
    velder.onAuthenticated = [&] { ++authenticated; };
    ASSERT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));

    EXPECT_TRUE(log.Contains("IsFirstBoot result:true"));
    EXPECT_EQ(authenticated, 1);
    ASSERT_EQ(CountReceived(kBootPath), 1u);
    const ReceivedRequest boot = server.Received().front();
    EXPECT_EQ(boot.method, "POST");
    ASSERT_NE(boot.Header("Authorization"), nullptr);
    EXPECT_EQ(*boot.Header("Authorization"), Base64::FromString("abc"));
    // The literal fixes the encoding itself: the line above uses the framework's own encoder on
    // both sides and would not notice if that encoder changed.
    EXPECT_EQ(*boot.Header("Authorization"), "YWJj");
    EXPECT_EQ(boot.body, "some boot data");

    // The token is held, but not in the clear, and its key lives outside the data directory, owner-only.
    EXPECT_EQ(velder.Tokens().Load(), "token-1");
    // Must come before the search in the file: ReadText gives an empty string for a missing file,
    // and the token would rightly not be found in it.
    ASSERT_TRUE(std::filesystem::exists(TokenFile()));
    EXPECT_EQ(ReadText(TokenFile()).find("token-1"), std::string::npos);
    struct stat keyDir {};
    ASSERT_EQ(::stat(KeyDir().c_str(), &keyDir), 0);
    // st_mode also holds the file type; the mask 0777 leaves the permission bits, so 0700 means
    // that the owner alone has access.
    EXPECT_EQ(keyDir.st_mode & 0777, 0700u);
    for (const auto& entry : std::filesystem::directory_iterator(KeyDir())) {
        struct stat key {};
        ASSERT_EQ(::stat(entry.path().c_str(), &key), 0);
        EXPECT_EQ(key.st_mode & 0777, 0600u) << entry.path();
    }
    EXPECT_FALSE(log.ContainsSubstring("token-1"));
}

// With a stored token the boot is decided on the device. The test allows a few frames and no
// request, so a start that went to the server would fail it.
TEST_F(Boot, SecondStartIsLoggedOnInTheBootFrameWithoutARequest) {
    StartLoggedOn();
    Stop();
    // Drops the lines of the first start, so that the IsFirstBoot line found below can come from
    // the second one alone.
    log.Clear();
    const std::size_t before = server.ReceivedCount();

    int authenticated = 0;
    Velder& velder = Start();
    velder.onAuthenticated = [&] { ++authenticated; };
    Frame();  // the dispatcher's Start
    // At most four frames in all with the one above; the loop ends early once the report has come.
    for (int frame = 0; frame < 3 && authenticated == 0; ++frame) Frame();
    EXPECT_TRUE(log.Contains("IsFirstBoot result:false"));
    EXPECT_EQ(authenticated, 1);
    EXPECT_TRUE(Velder::Auth_IsAuthenticated());
    EXPECT_EQ(server.ReceivedCount(), before);
}

// Fixes an order that a callback can notice: inside onAuthenticated the static query still says
// false, and it says true once the frame is over. Code that asks again from within the callback
// must not expect true.
TEST_F(Boot, AuthenticatedReportRunsBeforeTheRouterIsStored) {
    StartLoggedOn();
    Stop();
    // Empty means that no report has come yet, which is different from a report that saw false.
    std::optional<bool> authenticatedDuringReport;
    Velder& velder = Start();
    velder.onAuthenticated = [&] { authenticatedDuringReport = Velder::Auth_IsAuthenticated(); };
    ASSERT_TRUE(RunUntil([&] { return authenticatedDuringReport.has_value(); }));
    EXPECT_FALSE(*authenticatedDuringReport);
    EXPECT_TRUE(Velder::Auth_IsAuthenticated());
}

// The directory exists and is not empty, yet the device has not booted before. A check for a mere
// directory or for a file of whatever name would take this for a later start and skip the boot.
TEST_F(Boot, HiddenFileInTheFrameworkDomainStillMeansFirstBoot) {
    std::filesystem::create_directories(DataDir() / "framework");
    std::ofstream(DataDir() / "framework" / ".hidden") << "x";
    Start();
    ASSERT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
    EXPECT_TRUE(log.Contains("IsFirstBoot result:true"));
    EXPECT_EQ(CountReceived(kBootPath), 1u);
}

TEST_F(Boot, ChangedTokenFileIsRemovedAndTheDeviceBootsAnew) {
    StartLoggedOn("token-1");
    Stop();
    auto bytes = platform::ReadWholeFile(TokenFile()).value();
    // Flips the lowest bit of the middle byte, so 0x41 would become 0x40. The length stays the
    // same, so the size cannot give the change away; the content has to be checked.
    bytes[bytes.size() / 2] ^= 0x01;
    ASSERT_TRUE(platform::WriteFileAtomically(TokenFile(), bytes));

    // A token different from the first, so that the load at the end cannot be satisfied by the old
    // one.
    server.Respond("*", kBootPath, TestResponse::Text(200, "token-fresh"));
    Velder& velder = Start();
    ASSERT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
    EXPECT_TRUE(log.Contains("IsFirstBoot result:true"));
    // One boot from the first start and one because the damaged token was thrown away.
    EXPECT_EQ(CountReceived(kBootPath), 2u);
    EXPECT_EQ(velder.Tokens().Load(), "token-fresh");
    // The server never sees the garbage: every Authorization it got is the boot credential.
    for (const auto& request : server.Received()) EXPECT_EQ(*request.Header("Authorization"), "YWJj");
}

TEST_F(Boot, NeverAnsweringBootEndpointRetriesAfterTwoFourEightSecondsOnTheClock) {
    // Held without an answer to release: the request arrives, but nothing ever comes back, so each
    // attempt ends by its time-out.
    server.Respond("*", kBootPath, TestResponse::Held());
    std::vector<double> requestTimes;
    BootProbe::requestTimes = &requestTimes;
    std::optional<std::pair<int, std::string>> failure;
    double failedAt = 0;
    Velder& velder = Start<BootProbe>();
    velder.onBootAuthFailed = [&](int code, const std::string& reason) {
        failure = {code, reason};
        failedAt = ClockSeconds();
    };
    // Real time, measured beside the manual clock, to show at the end that the waits are not real
    // ones.
    const auto realStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunClockUntil([&] { return failure.has_value(); }, 60.0, 0.05));
    // The vector is a local of this test, so the pointer is taken back before the checks, where a
    // failed ASSERT would leave the function early.
    BootProbe::requestTimes = nullptr;

    ASSERT_EQ(requestTimes.size(), 4u);
    // Each attempt takes its 5 s time-out, followed by a wait of 2, 4 and then 8 s. 0 + 5 + 2 = 7,
    // 7 + 5 + 4 = 16 and 16 + 5 + 8 = 29; the last attempt times out at 29 + 5 = 34, when the
    // failure is reported.
    const double expected[] = {0, 7, 16, 29};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(requestTimes[i] - static_cast<double>(startTicks) / 1e7, expected[i], 0.5) << "request " << i;
    EXPECT_NEAR(failedAt, 34, 0.5);  // each step is noticed at the next 0.05 s frame
    EXPECT_EQ(failure->first, 408);
    EXPECT_EQ(failure->second, "timeout. sec:5");
    EXPECT_EQ(velder.Router()->State(), AuthRouter::AuthState::BootFailed);
    // 34 s pass on the manual clock, so staying below 5 real seconds shows that the time-outs and
    // waits follow that clock.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
}

// Tests both sides of the limit: 65,537 bytes are refused and 65,536 are taken. A refusal counts
// as a network failure, so it is retried after a wait and does not end in BootFailed.
TEST_F(Boot, ABootAnswerTooLargeForATokenFailsAsANetworkFailureAndStoresNothing) {
    // Far below the limit of other answers, far above any token.
    server.Respond("*", kBootPath, TestResponse::Text(200, std::string(64 * 1024 + 1, 't')));
    Velder& velder = Start();
    // The clock stands still while the answer arrives: the failure is the size, not a time-out.
    ASSERT_TRUE(RunUntil([&] { return velder.Router() && velder.Router()->BootRetryCount() == 1; }));
    EXPECT_EQ(velder.Router()->State(), AuthRouter::AuthState::Booting) << "retried as any network failure";
    EXPECT_FALSE(std::filesystem::exists(TokenFile()));

    // The retry (2 s later) gets a token of the largest size taken.
    server.Respond("*", kBootPath, TestResponse::Text(200, std::string(64 * 1024, 't')));
    // The condition is never true, so the whole 2.5 s pass, in ten steps of 0.25 s. Of these, 2 s
    // are the wait, and about 0.5 s of the retry's 5 s time-out are used up.
    RunClockUntil([] { return false; }, 2.5, 0.25);  // the wait, then the retry's request, well within its time-out
    ASSERT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
    EXPECT_EQ(CountReceived(kBootPath), 2u);
    EXPECT_EQ(velder.Tokens().Load()->size(), 64u * 1024);
}

TEST_F(Boot, ForceFailFirstBootMakesFourAttemptsWithoutWaits) {
    Velder::forceFailFirstBoot = true;
    std::optional<std::pair<int, std::string>> failure;
    Velder& velder = Start();
    velder.onBootAuthFailed = [&](int code, const std::string& reason) { failure = {code, reason}; };
    ASSERT_TRUE(RunUntil([&] { return failure.has_value(); }));
    // RunUntil does not move the manual clock, so the failure can be reached here only if the
    // forced retries do not wait.
    EXPECT_EQ(ClockSeconds(), 0.0);
    // The first attempt and three retries. They are sent as usual; the switch makes the outcome a
    // failure, and so no token is stored.
    EXPECT_EQ(CountReceived(kBootPath), 4u);
    EXPECT_EQ(failure->first, 499);
    EXPECT_EQ(failure->second, "failed by forceFailFirstBoot = true.");
    EXPECT_FALSE(std::filesystem::exists(TokenFile()));
}

TEST_F(Boot, UnauthorizedBootEndsInBootFailedAndCanBeRetried) {
    server.Respond("*", kBootPath, TestResponse::Text(401, "no"));
    std::vector<std::pair<int, std::string>> failures;
    Velder& velder = Start();
    velder.onBootAuthFailed = [&](int code, const std::string& reason) { failures.emplace_back(code, reason); };
    ASSERT_TRUE(RunUntil([&] { return !failures.empty(); }));
    EXPECT_EQ(failures.front(), (std::pair<int, std::string>{401, "httpResponseCodeError:no"}));
    EXPECT_EQ(velder.Router()->State(), AuthRouter::AuthState::BootFailed);
    EXPECT_EQ(CountReceived(kBootPath), 1u);  // no back-off for a refused credential

    int late = 0;
    // The failure has already happened, so the setter calls the new callback at once. Code 0 and
    // the fixed text tell it from the report of the attempt itself, which had 401.
    Velder::Auth_SetOnBootAuthFailed([&](int code, const std::string& reason) {
        ++late;
        EXPECT_EQ(code, 0);
        EXPECT_EQ(reason, "already failed. let's show interface.");
    });
    EXPECT_EQ(late, 1);

    server.Respond("*", kBootPath, TestResponse::Text(200, "token-9"));
    // BootFailed is not final: the attempt starts a new boot, and true says that there was
    // something to start.
    EXPECT_TRUE(Velder::Auth_AttemptAuthenticationIfNeed());
    ASSERT_TRUE(RunUntil([] { return Velder::Auth_IsAuthenticated(); }));
    EXPECT_EQ(velder.Tokens().Load(), "token-9");
}

TEST_F(Boot, ResetAllForceSettingKeepsForceAppUpdated) {
    // The switches are all turned on first, so that one the reset forgot would still be true and
    // fail the check below.
    Velder::forceFailFirstBoot = Velder::forceFailTokenRefresh = Velder::forceFailAuthentication = true;
    Velder::forceFailHttp = Velder::forceSetHttpCodeAsUnauthorized = Velder::forceMaintenance = true;
    Velder::forceAppUpdated = true;
    Velder::ResetAllForceSetting();
    EXPECT_FALSE(Velder::forceFailFirstBoot || Velder::forceFailTokenRefresh || Velder::forceFailAuthentication ||
                 Velder::forceFailHttp || Velder::forceSetHttpCodeAsUnauthorized || Velder::forceMaintenance);
    EXPECT_TRUE(Velder::forceAppUpdated);
}

TEST_F(Boot, EveryFileOfTheRunStaysUnderTheTestBasePath) {
    StartLoggedOn();
    std::vector<std::string> top;
    // Looks at the direct children alone, which is enough: whatever the run writes under the base
    // path lies in one of them. The names are compared with a set of allowed ones, not with a
    // fixed list, as one of them need not exist.
    for (const auto& entry : std::filesystem::directory_iterator(scratch.Path()))
        top.push_back(entry.path().filename().string());
    std::sort(top.begin(), top.end());
    // data (the framework's), keys (secure storage), resources (the app's, may be absent)
    for (const auto& name : top) EXPECT_TRUE(name == "data" || name == "keys" || name == "resources") << name;
}

}  // namespace
}  // namespace velder_testing
