/*
 * Checks that several server processes on one database act as one server: racing purchases are
 * granted once, and tokens, their expiry and maintenance hold across processes. A test boots for a
 * token, names a viewer with it, opens a ticket, and signs a receipt carrying that ticket as
 * payload for the purchase or paid route. The coins printed by an admin command then show what was
 * granted, apart from what the HTTP answers claimed. Racing threads each build their own client
 * and leave results in atomics or separate vector slots, which are read after the joins.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/store/receipt.h"
#include "server/detail/base64.h"
#include "tests/server/support/postgres_cluster.h"
#include "tests/server/support/server_farm.h"
#include "tests/support/scratch_dir.h"

namespace {

using server_testing::ServerFarm;

constexpr const char* kBoot = "/tq_mirlo/native_app/na_auth_boot.php";
constexpr const char* kRefresh = "/tq_mirlo/native_app/na_auth_refresh_token.php";
constexpr const char* kTicket = "/tq_mirlo/payment/na_purchase_ticket.php";
constexpr const char* kPurchase = "/tq_mirlo/payment/na_purchase.php";
constexpr const char* kPaid = "/tq_mirlo/payment/na_purchase_paid.php";

// Boot and refresh hand out the token as plain body text, but requests carry it base64-encoded in
// this header.
httplib::Headers AuthorizedBy(const std::string& token) {
    return {{"Authorization", game_server::detail::EncodeBase64(token)}};
}

// The receipt goes in as a string. An empty ticketId is still sent as a field, which leaves the
// receipt's payload as the only mention of the ticket.
std::string TicketBody(const std::string& ticketId, const std::string& receipt) {
    return nlohmann::json{{"ticketId", ticketId}, {"data", receipt}}.dump();
}

std::unique_ptr<httplib::Client> ClientOf(std::uint16_t port) {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_connection_timeout(std::chrono::seconds(5));
    client->set_read_timeout(std::chrono::seconds(30));
    return client;
}

// N server processes on one PostgreSQL database of the test's own cluster,
// behind nginx; the clients talk to nginx's port only, unless a test names a
// process on purpose.
class ScaledServersTest : public ::testing::TestWithParam<int> {
protected:
    // The order matters: the key file and the database must exist before the farm starts, because
    // its processes get both as start options.
    void SetUp() override {
        const auto keys = platform::store::GenerateStoreKeyPair();
        ASSERT_TRUE(keys);
        keys_ = *keys;
        // The temporary stream closes at the end of this statement, so the key is completely
        // written before a server process can open the file.
        std::ofstream(scratch_ / "store_public.pem") << keys_.publicKeyPem;
        url_ = server_testing::SharedPostgresCluster().CreateDatabase();
        farm_ = std::make_unique<ServerFarm>(ServerFarm::Options{
            VELDER_DEMO_SERVER, scratch_.Path(), url_, {}, GetParam(),
            // The admin commands' changes are looked for at the next request.
            {"--store-public-key", (scratch_ / "store_public.pem").string(), "--no-demo-account", "--password-rounds",
             "1000", "--state-cache", "0"}});
    }

    // The client is made on first use without a lock, so this is for the test's main thread; the
    // racing threads call ClientOf instead.
    httplib::Client& Balancer() {
        if (!balancer_) balancer_ = ClientOf(farm_->BalancerPort());
        return *balancer_;
    }

    // Returns the answer's body, which is the new token, or an empty string when no answer came.
    // It uses EXPECT because gtest's ASSERT macros need a function returning void.
    std::string Boot(httplib::Client& client) {
        auto result = client.Post(kBoot, {{"Authorization", "bWxv"}}, "some boot data", "text/plain");
        EXPECT_TRUE(result && result->status == 200);
        return result ? result->body : "";
    }

    // The ready request is the one that sends the viewer id. Ticket and purchase requests carry
    // only the token, so this step has to come before them for Coins to find the purchase under
    // the viewer.
    std::string BootAsViewer(const std::string& viewer) {
        const auto token = Boot(Balancer());
        auto ready = Balancer().Get(("/tq_mirlo/payment/na_purchase_ready.php?opensocial_viewer_id=" + viewer).c_str(),
                                    AuthorizedBy(token));
        EXPECT_TRUE(ready && ready->status == 200);
        return token;
    }

    std::string Ticket(const std::string& token, const std::string& productId) {
        auto result = Balancer().Post(kTicket, AuthorizedBy(token), productId, "text/plain");
        EXPECT_TRUE(result && result->status == 200) << (result ? result->body : "no answer");
        return result ? result->body : "";
    }

    // The payload is the ticket id. A failed signing gives an empty receipt, which then shows up
    // as a refused purchase in the calling test.
    std::string Sign(const std::string& transactionId, const std::string& storeSpecificId, const std::string& payload) {
        const platform::store::Receipt receipt{"GooglePlay", "", storeSpecificId, transactionId, payload, "velder.mirlo"};
        return platform::store::SignReceipt(receipt, keys_.privateKeyPem).value_or("");
    }

    // The output is returned as printed, with its line end, so expected values are written like
    // "1000\n".
    std::string Coins(const std::string& viewer) {
        const auto [code, output] = farm_->Admin({"coins", viewer});
        EXPECT_EQ(code, 0) << output;
        return output;
    }

    // Members are destroyed in reverse order, so the farm goes before the scratch directory it was
    // given.
    testing_support::ScratchDir scratch_;
    platform::store::StoreKeyPem keys_;
    std::string url_;
    std::unique_ptr<ServerFarm> farm_;
    std::unique_ptr<httplib::Client> balancer_;
};

// All six sessions belong to one viewer and post the same transaction. A repeat must be answered
// with 200 like the first post, yet the coins may be added once only.
TEST_P(ScaledServersTest, OneReceiptPostedManyTimesOverSixSessionsIsGrantedOnce) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 6; ++i) tokens.push_back(BootAsViewer("viewer-1"));
    const std::string ticket = Ticket(tokens[0], "1000_gold_coins");
    const std::string receipt = Sign("GPA.RACE", "mirlo.coins.1000", ticket);

    constexpr int kPosts = 120;
    std::atomic<int> accepted{0};
    std::atomic<int> newlyGranted{0};
    std::vector<std::thread> threads;
    const auto port = farm_->BalancerPort();
    for (int i = 0; i < kPosts; ++i) {
        // The counter i is captured by value because the loop goes on changing it while the
        // threads run.
        threads.emplace_back([&, i] {
            const int session = i % 6;
            // The ticket's own session reports on both routes; the others as
            // paid without a ticket id (a redelivered transaction).
            const bool purchase = session == 0 && i % 2 == 0;
            auto client = ClientOf(port);
            auto result = client->Post(purchase ? kPurchase : kPaid, AuthorizedBy(tokens[static_cast<std::size_t>(session)]),
                                       TicketBody(session == 0 ? ticket : "", receipt), "text/plain");
            // A failed post just returns; it is noticed afterwards because accepted stays below
            // 120.
            if (!result || result->status != 200) return;
            ++accepted;
            if (purchase && result->body.find("\"granted\"") != std::string::npos) ++newlyGranted;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(accepted.load(), kPosts);
    // At most one, not exactly one: a post on the paid route may win the race, and then no
    // purchase answer reports a new grant. The coin total settles that the grant did happen.
    EXPECT_LE(newlyGranted.load(), 1);
    EXPECT_EQ(Coins("viewer-1"), "1000\n");
}

// Here each receipt has its own transaction id and its own ticket, so recognising a repeated
// transaction is not enough: the limit has to hold per player. All twelve tickets are open before
// the race starts.
TEST_P(ScaledServersTest, RacingTicketsForAOncePerPlayerProductGrantItOnce) {
    std::vector<std::string> tokens;
    std::vector<std::string> tickets;
    for (int i = 0; i < 12; ++i) {
        tokens.push_back(BootAsViewer("viewer-2"));
        tickets.push_back(Ticket(tokens.back(), "starter_pack"));
    }
    std::atomic<int> granted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    const auto port = farm_->BalancerPort();
    for (int i = 0; i < 12; ++i) {
        const auto index = static_cast<std::size_t>(i);
        const std::string receipt = Sign("ONCE-" + std::to_string(i), "mirlo.starter_pack", tickets[index]);
        // The index and receipt are copied because they end with this loop pass, while the thread
        // may still be running. Odd threads send no ticket id, so their ticket is named by the
        // receipt's payload alone.
        threads.emplace_back([&, i, index, receipt] {
            auto client = ClientOf(port);
            auto result = client->Post(i % 2 == 0 ? kPurchase : kPaid, AuthorizedBy(tokens[index]),
                                       TicketBody(i % 2 == 0 ? tickets[index] : "", receipt), "text/plain");
            if (result && result->status == 200) ++granted;
            if (result && result->status == 409) ++refused;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(granted.load(), 1);
    EXPECT_EQ(refused.load(), 11);
    EXPECT_EQ(Coins("viewer-2"), "300\n");
}

TEST_P(ScaledServersTest, TwoReceiptsRacingForOneTicketOnEveryProcessUseItOnce) {
    // Each round: one open ticket, and a receipt of its own per process for it
    // (other transaction ids, the ticket as payload), posted to the processes
    // directly at the same moment. The ticket buys once; the others are told
    // it is no longer open, or, as paid reports, that another transaction used it.
    const std::string token = BootAsViewer("viewer-4");
    // With 4 processes this makes 32 receipts for 8 tickets, so 8 grants and 800 coins.
    constexpr int kRounds = 8;
    int granted = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string ticket = Ticket(token, "100_gold_coins");
        // Each thread writes only its own element, so the vector needs no lock; it is read after
        // the joins.
        std::vector<int> statuses(static_cast<std::size_t>(farm_->Processes()), 0);
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        for (int process = 0; process < farm_->Processes(); ++process) {
            const std::string receipt =
                Sign("TWO-" + std::to_string(round) + "-" + std::to_string(process), "mirlo.coins.100", ticket);
            threads.emplace_back([&, process, receipt] {
                auto client = ClientOf(farm_->ServerPort(process));
                // The threads wait here until each has its client ready, so that the posts start
                // as close together as possible.
                ++ready;
                while (ready.load() < farm_->Processes()) std::this_thread::yield();
                auto result = client->Post(process % 2 == 0 ? kPurchase : kPaid, AuthorizedBy(token),
                                           TicketBody(ticket, receipt), "text/plain");
                statuses[static_cast<std::size_t>(process)] = result ? result->status : -1;
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1) << "round " << round;
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), farm_->Processes() - 1) << "round " << round;
        // Adds up the grants that were answered, so the coin check below compares the balance with
        // what the clients were told, even if a round went wrong.
        granted += static_cast<int>(std::count(statuses.begin(), statuses.end(), 200));
    }
    EXPECT_EQ(Coins("viewer-4"), std::to_string(100 * granted) + "\n");
}

// The second process never saw the first refresh, so it can return the same token only through
// shared state. The test names processes 0 and 1, so it needs a farm of at least two.
TEST_P(ScaledServersTest, ARefreshRepeatedToAnotherProcessWithinTheGraceGetsTheSameNewToken) {
    auto first = ClientOf(farm_->ServerPort(0));
    auto second = ClientOf(farm_->ServerPort(1));
    const std::string token = Boot(*first);
    auto renewed = first->Post(kRefresh, AuthorizedBy(token), "some refresh data", "text/plain");
    ASSERT_TRUE(renewed && renewed->status == 200);
    auto repeated = second->Post(kRefresh, AuthorizedBy(token), "some refresh data", "text/plain");
    ASSERT_TRUE(repeated && repeated->status == 200);
    EXPECT_EQ(repeated->body, renewed->body);
    // The new token works on every process, and so does an operator's expiry.
    for (int i = 0; i < farm_->Processes(); ++i) {
        auto ready = ClientOf(farm_->ServerPort(i))
                         ->Get("/tq_mirlo/payment/na_purchase_ready.php?opensocial_viewer_id=v", AuthorizedBy(renewed->body));
        ASSERT_TRUE(ready);
        EXPECT_EQ(ready->status, 200) << "process " << i;
    }
    // The servers run with a state cache of 0, so the expiry must show at the very next request,
    // without a wait.
    EXPECT_EQ(farm_->Admin({"expire-tokens"}).first, 0);
    for (int i = 0; i < farm_->Processes(); ++i) {
        auto ready = ClientOf(farm_->ServerPort(i))
                         ->Get("/tq_mirlo/payment/na_purchase_ready.php?opensocial_viewer_id=v", AuthorizedBy(renewed->body));
        ASSERT_TRUE(ready);
        EXPECT_EQ(ready->status, 401) << "process " << i;
    }
}

TEST_P(ScaledServersTest, MaintenanceSwitchedByTheAdminCommandReachesEveryProcessAtItsNextRequest) {
    // Asks each process directly, since nginx would not show which one answered. No answer counts
    // as -1, which matches no expected status.
    auto statusEverywhere = [&] {
        std::vector<int> statuses;
        for (int i = 0; i < farm_->Processes(); ++i) {
            auto result = ClientOf(farm_->ServerPort(i))->Post(kBoot, {{"Authorization", "bWxv"}}, "boot", "text/plain");
            statuses.push_back(result ? result->status : -1);
        }
        return statuses;
    };
    EXPECT_EQ(statusEverywhere(), std::vector<int>(static_cast<std::size_t>(GetParam()), 200));
    const auto [code, output] = farm_->Admin({"maintenance", "on"});
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(output, "maintenance: every endpoint\n");
    EXPECT_EQ(statusEverywhere(), std::vector<int>(static_cast<std::size_t>(GetParam()), 599));
    EXPECT_EQ(farm_->Admin({"maintenance", "off"}).second, "maintenance: off\n");
    EXPECT_EQ(statusEverywhere(), std::vector<int>(static_cast<std::size_t>(GetParam()), 200));
}

TEST_P(ScaledServersTest, APurchaseGoesOnThroughTheBalancerWhenAServerProcessIsKilledInTheMiddle) {
    const std::string token = BootAsViewer("viewer-3");
    const std::string ticket = Ticket(token, "100_gold_coins");
    // The ticket is already open and may have been issued by process 0, so the survivors have to
    // know it from the database.
    farm_->Kill(0);
    const std::string receipt = Sign("GPA.KILL", "mirlo.coins.100", ticket);
    // Every request after the kill finds a live process, whichever nginx picks first.
    for (int i = 0; i < 2 * GetParam(); ++i) {
        auto purchase = Balancer().Post(kPurchase, AuthorizedBy(token), TicketBody(ticket, receipt), "text/plain");
        ASSERT_TRUE(purchase);
        EXPECT_EQ(purchase->status, 200) << purchase->body;
        auto paid = Balancer().Post(kPaid, AuthorizedBy(token), TicketBody(ticket, receipt), "text/plain");
        ASSERT_TRUE(paid);
        EXPECT_EQ(paid->status, 200);
        EXPECT_EQ(paid->body, "100_gold_coins");
    }
    // With 4 processes the receipt was posted 16 times, 8 on each route, and still counts for 100
    // coins.
    EXPECT_EQ(Coins("viewer-3"), "100\n");
}

// The suffix becomes part of the test's name, such as "2Processes"; gtest wants these unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Processes, ScaledServersTest, ::testing::Values(2, 4),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "Processes"; });

}  // namespace
