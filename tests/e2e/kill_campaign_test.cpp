// Kill campaigns: the headless shell, or the game server, killed with
// SIGKILL in the middle of purchases, at points chosen from a printed seed
// by progress (after the Nth output line of the purchase, or at a named
// step of the server's log), never after a random time. After every kill
// the killed side starts again on the same data directory; at the end
// every paid store transaction has been granted exactly once and confirmed.
//
// VELDER_KILL_POINTS sets the number of kill points (./dev soak raises it),
// VELDER_KILL_SEED repeats a campaign.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/store/detail/transaction_journal.h"
#include "tests/e2e/end_to_end_fixture.h"

namespace e2e_tests {

namespace {

using namespace std::chrono_literals;
using State = platform::store::StoreTransaction::State;

constexpr const char* kProduct = "100_gold_coins";
const std::string kTicketIssued = "POST /tq_mirlo/payment/na_purchase_ticket.php -> 200";
const std::string kGranted = "server: granted ";
const std::string kReceiptAnswered = "POST /tq_mirlo/payment/na_purchase.php -> ";

unsigned EnvironmentNumber(const char* name, unsigned fallback) {
    const char* text = std::getenv(name);
    return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : fallback;
}

// Where a purchase is killed: after its Nth output line (counted from the
// tap), or as soon as the server's log shows a named step.
struct KillPoint {
    std::size_t afterLines = 0;   // 0: at the named step
    std::string step;             // a text of the server's log
    std::string Describe() const {
        return afterLines > 0 ? "after line " + std::to_string(afterLines) : "at \"" + step + "\"";
    }
};

class KillCampaign : public EndToEndTest {
protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        seed_ = EnvironmentNumber("VELDER_KILL_SEED", std::random_device{}());
        points_ = EnvironmentNumber("VELDER_KILL_POINTS", 20);
        std::cout << "kill campaign seed " << seed_ << ", " << points_ << " points (VELDER_KILL_SEED=" << seed_
                  << " repeats it)\n";
    }

    // What the store has on disk now; read while the shell may run, as the
    // journal is only ever replaced whole.
    std::vector<platform::store::StoreTransaction> Journal() const {
        const auto file = ShellData() / "platform" / "store" / "transactions.json";
        if (!std::filesystem::exists(file)) return {};
        return platform::store::detail::TransactionJournal(file).All();
    }
    bool AllFinished() const {
        const auto transactions = Journal();
        return std::all_of(transactions.begin(), transactions.end(),
                           [](const auto& t) { return t.state == State::Finished; });
    }

    // A shell run up to the index page, once the purchases an earlier kill
    // left pending are delivered again and confirmed.
    void StartToIndexPage(bool firstBoot) {
        ASSERT_NO_FATAL_FAILURE(StartShell());
        ASSERT_NO_FATAL_FAILURE(ShowTopPage(firstBoot));
        ASSERT_TRUE(shell_->RunUntil([&] { return AllFinished(); }, 30)) << "pending purchases never finished\n"
                                                                         << ShellContext() << server_->Log();
        ASSERT_NO_FATAL_FAILURE(OpenMainScreen());
        ASSERT_NO_FATAL_FAILURE(LogIn());
    }

    void KillShell() {
        shell_->Kill();
        shellLogs_ += shell_->Output() + shell_->Errors();
        player_.reset();
        shell_.reset();
        RememberToken();
    }

    // The server killed and started again on its data directory and port.
    void RestartServer() {
        server_->Kill();
        auto options = server_->Settings();
        options.reset = false;
        options.port = server_->Port();
        server_.reset();
        auto started = mirlo_demo::GameServerProcess::Start(options);
        if (auto* error = std::get_if<std::string>(&started)) GTEST_FAIL() << *error;
        server_.emplace(std::move(std::get<mirlo_demo::GameServerProcess>(started)));
    }

    // Runs the purchase until the kill point; false when the purchase ended first.
    bool RunTo(const KillPoint& point, std::size_t tapLine, std::size_t stepsBefore) {
        return shell_->RunUntil(
            [&] {
                if (point.afterLines == 0) return ServerCount(point.step) > stepsBefore;
                const auto& lines = shell_->Lines();
                if (lines.size() >= tapLine + point.afterLines) return true;
                // A purchase may write fewer lines than the first one did.
                return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(tapLine, lines.size())),
                                   lines.end(), [](const std::string& line) {
                                       return line.find("ExecPurchase succeeded") != std::string::npos ||
                                              line.find("ExecPurchase failed") != std::string::npos;
                                   });
            },
            30);
    }

    // Every paid transaction of the store granted exactly once and confirmed.
    void ExpectEveryPaidTransactionGrantedOnce(std::size_t purchasesAtLeast) {
        ASSERT_NO_FATAL_FAILURE(StartToIndexPage(false));
        ASSERT_NO_FATAL_FAILURE(EndShell());
        const auto transactions = StoreTransactions();
        EXPECT_GE(transactions.size(), purchasesAtLeast);
        for (const auto& transaction : transactions) {
            EXPECT_EQ(transaction.state, State::Finished) << transaction.transactionId;
            EXPECT_GE(transaction.confirmations, 1) << transaction.transactionId;
            EXPECT_EQ(ServerCount("(transaction " + transaction.transactionId + ", via "), 1u)
                << "transaction " << transaction.transactionId << " granted once\n" << server_->Log();
        }
        EXPECT_EQ(ServerCount(kGranted), transactions.size()) << "no grant without a store transaction";
        EXPECT_EQ(Coins(deviceId_), 100 * static_cast<long long>(transactions.size()));
        std::cout << transactions.size() << " paid store transactions, " << ServerCount(kGranted)
                  << " grants, " << Coins(deviceId_) << " coins\n";
    }

    std::uint32_t seed_ = 0;
    unsigned points_ = 20;
};

TEST_F(KillCampaign, TheShellKilledDuringPurchasesLosesAndDoublesNoGrant) {
    // One whole purchase first: how many lines a purchase writes.
    ASSERT_NO_FATAL_FAILURE(StartToIndexPage(true));
    std::size_t tapLine = shell_->Lines().size();
    ASSERT_NO_FATAL_FAILURE(TapPurchase(kProduct));
    ASSERT_FALSE(Await("ExecPurchase succeeded to purchase. id:", 30).empty());
    const std::size_t span = shell_->Lines().size() - tapLine;
    ASSERT_NO_FATAL_FAILURE(EndShell());

    std::mt19937 random(seed_);
    const std::string steps[] = {kTicketIssued, kGranted, kReceiptAnswered};
    std::vector<std::string> done;
    for (unsigned i = 0; i < points_; ++i) {
        KillPoint point;
        if (std::uniform_int_distribution<int>(0, 3)(random) == 0) {
            point.step = steps[std::uniform_int_distribution<std::size_t>(0, 2)(random)];
        } else {
            point.afterLines = std::uniform_int_distribution<std::size_t>(1, span)(random);
        }
        SCOPED_TRACE("kill point " + std::to_string(i + 1) + " " + point.Describe());
        ASSERT_NO_FATAL_FAILURE(StartToIndexPage(false));
        tapLine = shell_->Lines().size();
        const std::size_t stepsBefore = point.step.empty() ? 0 : ServerCount(point.step);
        ASSERT_NO_FATAL_FAILURE(TapPurchase(kProduct));
        const bool reached = RunTo(point, tapLine, stepsBefore);
        KillShell();
        done.push_back(point.Describe() + (reached ? "" : " (the purchase ended first)"));
    }
    std::cout << "killed the shell " << done.size() << " times:";
    for (const auto& d : done) std::cout << " [" << d << "]";
    std::cout << "\n";
    ExpectEveryPaidTransactionGrantedOnce(1);
}

TEST_F(KillCampaign, TheServerKilledMidPurchaseAndRestartedGrantsEachPaidPurchaseOnce) {
    ASSERT_NO_FATAL_FAILURE(StartToIndexPage(true));
    ASSERT_NO_FATAL_FAILURE(EndShell());
    std::mt19937 random(seed_);
    const std::string steps[] = {kTicketIssued, kGranted, kReceiptAnswered};
    // Each point a named step of the server's log.
    const unsigned points = points_;
    for (unsigned i = 0; i < points; ++i) {
        KillPoint point;
        point.step = steps[std::uniform_int_distribution<std::size_t>(0, 2)(random)];
        SCOPED_TRACE("server kill point " + std::to_string(i + 1) + " " + point.Describe());
        ASSERT_NO_FATAL_FAILURE(StartToIndexPage(false));
        const std::size_t stepsBefore = ServerCount(point.step);
        ASSERT_NO_FATAL_FAILURE(TapPurchase(kProduct));
        ASSERT_TRUE(RunTo(point, 0, stepsBefore)) << ShellContext();
        ASSERT_NO_FATAL_FAILURE(RestartServer());
        // The purchase in flight ends on its own (re-sent or failed); the
        // next run delivers what is still pending.
        shell_->WaitFor("ExecPurchase ", 30);
        ASSERT_NO_FATAL_FAILURE(EndShell());
    }
    ExpectEveryPaidTransactionGrantedOnce(points);
}

}  // namespace

}  // namespace e2e_tests
