// The shell and the game server with a phone network between them: 150 ms
// round trip, 2 Mbit/s each way and 1% of the segments lost (each sent again
// 200 ms late). The boot and a purchase complete, and the purchase is
// granted once; the boot's retries carry it over a link that is down or cut,
// and give up as documented when the link stays down; a purchase whose
// answer is cut is still granted once, by its re-send or, when every re-send
// fails, on the next start. Real time, bounded by the fixture's waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stop_token>
#include <thread>

#include "apps/demo/session/session_switches.h"
#include "tests/e2e/end_to_end_fixture.h"
#include "tests/server/support/child_process.h"
#include "tests/support/link_simulator.h"
#include "tests/support/test_certificates.h"

namespace e2e_tests {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::LinkSimulator;

constexpr const char* kProduct = "100_gold_coins";
const std::string kBoot = "POST /tq_mirlo/native_app/na_auth_boot.php -> 200";
const std::string kReady = "GET /tq_mirlo/payment/na_purchase_ready.php -> 200";
const std::string kBootAttemptFailed = "AuthRouter: boot attempt failed. code:";

// Cuts the link the moment the server's log file shows a line with `text`
// (and, when asked, leaves it down): the server has done its part and its
// answer is on the link, which holds it a one-way delay at least, far longer
// than this watch takes to notice.
class CutOnServerLine {
public:
    CutOnServerLine(std::filesystem::path log, std::string text, LinkSimulator& link, bool leaveDown)
        : watcher_([this, log = std::move(log), text = std::move(text), &link, leaveDown](std::stop_token stop) {
              const auto limit = Clock::now() + 120s;
              while (!stop.stop_requested() && Clock::now() < limit) {
                  std::ifstream in(log, std::ios::binary);
                  std::ostringstream content;
                  content << in.rdbuf();
                  if (content.str().find(text) != std::string::npos) {
                      if (leaveDown) link.SetDown(true);
                      link.Cut();
                      cut_.store(true);
                      return;
                  }
                  std::this_thread::sleep_for(1ms);
              }
          }) {}

    bool Cut() const { return cut_.load(); }

private:
    std::atomic<bool> cut_{false};
    std::jthread watcher_;  // last: it stops and joins before the flag goes
};

class SlowLinkTest : public EndToEndTest {
protected:
    // The server listens on a port chosen first, so the link in front of it
    // exists before the server starts; the shell knows only the link.
    SlowLinkTest() : serverPort_(server_testing::FreeLoopbackPort()), link_(serverPort_, testing_support::PhoneNetwork()) {}

    void AdjustServer(mirlo_demo::GameServerProcess::Options& options) override {
        options.port = serverPort_;
        options.publicPort = link_.Port();
    }

    std::unique_ptr<CutOnServerLine> CutWhenTheServerLogs(const std::string& text, bool leaveDown = false) {
        return std::make_unique<CutOnServerLine>(server_->Settings().logFile, text, link_, leaveDown);
    }

    // The boot, and a purchase granted once.
    void BootAndPurchase() {
        ASSERT_NO_FATAL_FAILURE(StartShell());
        ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
        ASSERT_NO_FATAL_FAILURE(AwaitServer(kReady, 1, 60));
        EXPECT_EQ(ServerCount(kBoot), 1u) << "no boot was sent twice";
        if (mirlo_demo::SessionSwitches::kPurchaseThroughStore) {
            ASSERT_NO_FATAL_FAILURE(OpenMainScreen());
            ASSERT_NO_FATAL_FAILURE(LogIn());
            ASSERT_NO_FATAL_FAILURE(TapPurchase(kProduct));
            ASSERT_FALSE(Await("ExecPurchase succeeded to purchase. id:", 90).empty()) << ShellContext();
            EXPECT_EQ(ServerCount("server: granted "), 1u);
            EXPECT_EQ(Coins(deviceId_), 100);
        }
        ASSERT_NO_FATAL_FAILURE(EndShell());
        EXPECT_GT(link_.ConnectionsAccepted(), 0u) << "the shell reached the server only through the link";
        EXPECT_GT(link_.BytesToClient(), 0u);
    }

    // A fresh device booted, logged in and ready to buy.
    void ReadyToBuy() {
        ASSERT_NO_FATAL_FAILURE(StartShell());
        ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
        ASSERT_NO_FATAL_FAILURE(OpenMainScreen());
        ASSERT_NO_FATAL_FAILURE(LogIn());
        ASSERT_NO_FATAL_FAILURE(AwaitServer(kReady, 1, 60));
    }

    // The shell up to its boot decision. The pages are not played: their
    // fetch crosses the link too, and would wait out a silent one.
    void StartUpToTheBoot() {
        ASSERT_NO_FATAL_FAILURE(StartShell());
        shell_->SetListener([](const std::string&) {});
        ASSERT_FALSE(Await("IsFirstBoot result:true").empty());
    }

    std::uint16_t serverPort_;
    LinkSimulator link_;
};

TEST_F(SlowLinkTest, TheBootAndAPurchaseCompleteAndTheGrantIsMadeOnce) {
    ASSERT_NO_FATAL_FAILURE(BootAndPurchase());
}

// The same over HTTPS: the demo server serves TLS with a certificate of a CA
// made for the test, which the shell trusts through its deployment setting.
class SlowLinkOverHttpsTest : public SlowLinkTest {
protected:
    void AdjustServer(mirlo_demo::GameServerProcess::Options& options) override {
        SlowLinkTest::AdjustServer(options);
        const auto made = testing_support::MakeTestCertificates(scratch_ / "tls", "game");
        options.tlsCertificate = made.serverCertificate;
        options.tlsKey = made.serverKey;
        options.tlsCaFile = made.caCertificate;
    }
};

TEST_F(SlowLinkOverHttpsTest, TheBootAndAPurchaseCompleteAndTheGrantIsMadeOnce) {
    ASSERT_TRUE(server_->BaseUrl().starts_with("https://")) << server_->BaseUrl();
    ASSERT_NO_FATAL_FAILURE(BootAndPurchase());
}

TEST_F(SlowLinkTest, TheBootRetriesWhileTheLinkIsDownAndSucceedsOnceItIsBack) {
    link_.SetDown(true);
    ASSERT_NO_FATAL_FAILURE(StartUpToTheBoot());
    ASSERT_FALSE(Await(kBootAttemptFailed + "0 ", 20).empty());
    link_.SetDown(false);
    // The first retry comes 2 s after the failure, and gets through.
    ASSERT_NO_FATAL_FAILURE(AwaitServer(kReady, 1, 30));
    ASSERT_NO_FATAL_FAILURE(EndShell());
    EXPECT_EQ(ServerCount("na_auth_boot.php"), 1u) << "only the retry reached the server\n" << server_->Log();
    EXPECT_EQ(ServerCount(kBoot), 1u);
    EXPECT_TRUE(StoredToken()) << "the device holds the retry's token";
}

TEST_F(SlowLinkTest, TheBootGivesUpAfterItsLastRetryWhileTheLinkStaysDown) {
    link_.SetDown(true);
    ASSERT_NO_FATAL_FAILURE(StartUpToTheBoot());
    ASSERT_FALSE(Await(kBootAttemptFailed + "0 ", 20).empty());
    const auto firstFailed = Clock::now();
    // The first attempt and three retries, 2, 4 and 8 s apart; then the boot
    // reports the last attempt's failure.
    const std::string failed = Await("boot-failed 0 ", 40);
    ASSERT_FALSE(failed.empty());
    const auto tookRetries = Clock::now() - firstFailed;
    EXPECT_EQ(ShellCount(kBootAttemptFailed), 4u) << ShellContext();
    EXPECT_EQ(ShellCount(kBootAttemptFailed + "0 "), 4u) << "each a network failure\n" << ShellContext();
    EXPECT_GE(tookRetries, 13s) << "the retries waited 2 + 4 + 8 s";
    EXPECT_LT(tookRetries, 30s);
    // The final report carries the last attempt's reason.
    const auto& lines = shell_->Lines();
    std::string lastAttempt;
    for (const auto& line : lines)
        if (line.find(kBootAttemptFailed) != std::string::npos) lastAttempt = line;
    const auto reasonAt = lastAttempt.find(" reason:");
    ASSERT_NE(reasonAt, std::string::npos) << lastAttempt;
    const std::string reason = lastAttempt.substr(reasonAt + 8);
    EXPECT_FALSE(reason.empty());
    EXPECT_THAT(failed, testing::EndsWith("boot-failed 0 " + reason));
    ASSERT_NO_FATAL_FAILURE(EndShell());
    EXPECT_EQ(ServerCount("na_auth_boot.php"), 0u) << server_->Log();
    EXPECT_FALSE(StoredToken());
}

TEST_F(SlowLinkTest, ABootWhoseAnswerIsCutIsSentAgainAndTheDeviceKeepsTheTokenThatArrived) {
    auto cut = CutWhenTheServerLogs(kBoot);
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
    ASSERT_FALSE(Await(kBootAttemptFailed + "0 ", 30).empty());
    EXPECT_TRUE(cut->Cut());
    // The retry's token is the one the device stores and sends: the server takes it.
    ASSERT_NO_FATAL_FAILURE(AwaitServer(kReady, 1, 30));
    ASSERT_NO_FATAL_FAILURE(EndShell());
    EXPECT_EQ(ServerCount(kBoot), 2u) << "the cut answer, then the retry's\n" << server_->Log();
    EXPECT_EQ(ShellCount("boot-failed"), 0u);
    EXPECT_TRUE(StoredToken());
}

TEST_F(SlowLinkTest, APurchaseWhoseAnswerIsCutIsGrantedOnceAndConfirmed) {
    if (!mirlo_demo::SessionSwitches::kPurchaseThroughStore) GTEST_SKIP() << "purchase through the local store switched off";
    ASSERT_NO_FATAL_FAILURE(ReadyToBuy());
    // The server grants, and the answer that says so never arrives.
    auto cut = CutWhenTheServerLogs("server: granted ");
    ASSERT_NO_FATAL_FAILURE(TapPurchase(kProduct));
    ASSERT_FALSE(Await("ExecPurchase succeeded to purchase. id:", 90).empty()) << ShellContext();
    EXPECT_TRUE(cut->Cut());
    ASSERT_NO_FATAL_FAILURE(EndShell());

    EXPECT_GE(ServerCount("POST /tq_mirlo/payment/na_purchase.php -> 200"), 2u)
        << "the receipt was sent again after the cut\n" << server_->Log();
    EXPECT_EQ(ServerCount("server: granted "), 1u) << server_->Log();
    EXPECT_EQ(Coins(deviceId_), 100);
    const auto transactions = StoreTransactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].state, platform::store::StoreTransaction::State::Finished);
    EXPECT_EQ(transactions[0].confirmations, 1);
}

TEST_F(SlowLinkTest, APurchaseWhoseAnswerIsCutAndWhoseResendsAllFailIsDeliveredOnceOnTheNextStart) {
    if (!mirlo_demo::SessionSwitches::kPurchaseThroughStore) GTEST_SKIP() << "purchase through the local store switched off";
    ASSERT_NO_FATAL_FAILURE(ReadyToBuy());
    // The server grants; its answer is cut and the link stays down through
    // every re-send of the receipt.
    auto cut = CutWhenTheServerLogs("server: granted ", true);
    ASSERT_NO_FATAL_FAILURE(TapPurchase(kProduct));
    ASSERT_FALSE(Await("ExecPurchase failed", 60).empty()) << ShellContext();
    EXPECT_TRUE(cut->Cut());
    ASSERT_NO_FATAL_FAILURE(EndShell());
    auto transactions = StoreTransactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].state, platform::store::StoreTransaction::State::Pending) << "not confirmed unanswered";
    EXPECT_EQ(Coins(deviceId_), 100) << "granted by the answer that was cut";

    // Back: the store delivers the pending purchase again, the server knows
    // it, and the shell confirms it.
    link_.SetDown(false);
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(false));
    const bool confirmed = shell_->RunUntil(
        [&] {
            const auto now = StoreTransactions();
            return now.size() == 1 && now[0].state == platform::store::StoreTransaction::State::Finished;
        },
        60);
    EXPECT_TRUE(confirmed) << ShellContext();
    ASSERT_NO_FATAL_FAILURE(EndShell());

    EXPECT_EQ(ServerCount("server: granted "), 1u) << "nothing was granted twice\n" << server_->Log();
    EXPECT_EQ(ServerCount(", via purchase), balance 100"), 1u) << server_->Log();
    EXPECT_GE(ServerCount("POST /tq_mirlo/payment/na_purchase_paid.php -> 200"), 1u)
        << "the next start reported it as paid\n" << server_->Log();
    EXPECT_EQ(Coins(deviceId_), 100);
    transactions = StoreTransactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].state, platform::store::StoreTransaction::State::Finished);
    EXPECT_EQ(transactions[0].confirmations, 1);
}

// With a small stall limit: a boot whose link goes silent is ended by the
// limit, well before the boot's own 5 s time-out, and retried as any network
// failure.
class SlowLinkWithAStallLimitTest : public SlowLinkTest {
protected:
    std::map<std::string, std::string> ExtraShellEnvironment() const override {
        return {{"VELDER_STALL_LIMIT_SEC", "1"}};
    }
};

TEST_F(SlowLinkWithAStallLimitTest, ABootOverASilentLinkEndsEachAttemptAtTheLimitAndGivesUpAfterItsLastRetry) {
    link_.SetStalled(true);
    ASSERT_NO_FATAL_FAILURE(StartUpToTheBoot());
    const std::string stalled = kBootAttemptFailed + "0 reason:stalled: no data for 1 s";
    ASSERT_FALSE(Await(stalled, 20).empty());
    const auto firstFailed = Clock::now();
    const std::string failed = Await("boot-failed 0 stalled: no data for 1 s", 40);
    ASSERT_FALSE(failed.empty());
    const auto tookRetries = Clock::now() - firstFailed;
    EXPECT_EQ(ShellCount(stalled), 4u) << ShellContext();
    // Waits of 2, 4 and 8 s, and three attempts of a second each.
    EXPECT_GE(tookRetries, 16s);
    EXPECT_LT(tookRetries, 30s) << "the limit, not the 5 s time-out, ended each attempt";
    ASSERT_NO_FATAL_FAILURE(EndShell());
    EXPECT_FALSE(StoredToken());
}

}  // namespace
}  // namespace e2e_tests
