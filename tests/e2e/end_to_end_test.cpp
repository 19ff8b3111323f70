// The product end to end: the demo game server and the headless mirlo shell
// as separate processes over real HTTP on 127.0.0.1.
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/end_to_end_fixture.h"

namespace e2e_tests {

namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using Switches = mirlo_demo::SessionSwitches;

constexpr const char* kProduct = "100_gold_coins";
const std::string kBoot = "POST /tq_mirlo/native_app/na_auth_boot.php -> 200";
const std::string kRefresh = "POST /tq_mirlo/native_app/na_auth_refresh_token.php -> 200";
const std::string kReady = "GET /tq_mirlo/payment/na_purchase_ready.php -> 200";
// Unlike the texts above, this one and the receipt's carry no status, so a test can append " ->
// 200" or " -> 599", or count requests whatever their answer.
const std::string kTicket = "POST /tq_mirlo/payment/na_purchase_ticket.php";
const std::string kReceipt = "POST /tq_mirlo/payment/na_purchase.php";
const std::string kGranted = "server: granted 100 coins of 100_gold_coins";

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper and the test would go on.
#define SKIP_UNLESS_PURCHASE()                                                                                  \
    if (!Switches::kPurchaseThroughStore) {                                                                     \
        GTEST_SKIP() << "purchase through the local store switched off (SessionSwitches::kPurchaseThroughStore)"; \
    }

TEST_F(EndToEndTest, FirstBootStoresATokenAndTheNextRunBootsWithoutABootRequest) {
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
    // Purchasing readies once the boot's token is stored: its request shows the boot is done.
    ASSERT_NO_FATAL_FAILURE(AwaitServer(kReady));
    ASSERT_NO_FATAL_FAILURE(EndShell());
    // Counted after the shell has ended, when it can send no further request.
    EXPECT_EQ(ServerCount(kBoot), 1u);

    ASSERT_TRUE(std::filesystem::exists(TokenFile())) << shellLogs_;
    const auto token = StoredToken();
    ASSERT_TRUE(token && !token->empty()) << "the boot's answer is the stored token";
    std::ifstream file(TokenFile(), std::ios::binary);
    // Reads the file as raw bytes, so the search also works on content that is not text.
    const std::string content((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(content.find(*token), std::string::npos) << "the token file does not hold the token in the clear";

    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(false));
    // The stored token is used at once: purchasing readies with it.
    ASSERT_NO_FATAL_FAILURE(AwaitServer(kReady, 2));
    ASSERT_NO_FATAL_FAILURE(EndShell());
    // Searches for the script's name without a status, so a boot request that was refused would be
    // counted as well.
    EXPECT_EQ(ServerCount("na_auth_boot.php"), 1u) << "no boot request on the second run";
    EXPECT_EQ(StoredToken(), token);
}

TEST_F(EndToEndTest, TheLogInFlowReachesTheIndexPageWithTheBackendUsersObjectId) {
    if (!Switches::kLogInOnServerBackend)
        GTEST_SKIP() << "log-in on the server's backend switched off (SessionSwitches::kLogInOnServerBackend)";
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
    ASSERT_NO_FATAL_FAILURE(OpenMainScreen());
    ASSERT_NO_FATAL_FAILURE(LogIn());
    ASSERT_NO_FATAL_FAILURE(EndShell());

    // The server names the user it logged in; the index page carries that object id.
    const auto line = ServerLine("server: backend user ");
    ASSERT_TRUE(line);
    EXPECT_THAT(server_->Log(), HasSubstr("server: backend user " + objectId_ + " logged in"));
    EXPECT_FALSE(objectId_.empty());
    // Both ids come from the same query parameter, one on the top page and one on the index page.
    // That they differ shows the log-in switched the viewer from the device to the user.
    EXPECT_NE(objectId_, deviceId_);
}

TEST_F(EndToEndTest, APurchaseGoesFromTicketThroughTheStoreToGrantAndConfirmAndLoadsTheFinishPage) {
    SKIP_UNLESS_PURCHASE();
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
    ASSERT_NO_FATAL_FAILURE(OpenMainScreen());
    ASSERT_NO_FATAL_FAILURE(LogIn());
    const auto buy = player_->Current()->Find("purchase", kProduct);
    ASSERT_TRUE(buy && buy->arguments.size() == 3);
    // Read before the tap, because the finish page replaces the current page and its buttons. The
    // size check above guards this index.
    const std::string paymentId = buy->arguments[1];
    ASSERT_NO_FATAL_FAILURE(TapPurchase(kProduct));

    const std::string done = Await("ExecPurchase succeeded to purchase. id:", 30);
    ASSERT_FALSE(done.empty());
    const std::string purchaseId = done.substr(done.find("id:") + 3);
    EXPECT_THAT(purchaseId, MatchesRegex("myPurchaseId_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
    const std::string finish = AwaitPage("load " + server_->BaseUrl() + "payment/na_purchase_finish.php");
    // The whole URL is compared, not just its start. The viewer id here is the device's, not the
    // object id the index page carried, and the coins below are looked up under the same id.
    EXPECT_EQ(finish, "load " + server_->BaseUrl() + "payment/na_purchase_finish.php?pcsid=" + purchaseId + "&pid=" +
                          kProduct + "&payment_id=" + paymentId + "&opensocial_viewer_id=" + deviceId_);
    ASSERT_TRUE(player_->Current());
    EXPECT_EQ(player_->Current()->Title(), "mirlo - thank you") << "the server finished the payment page";
    ASSERT_NO_FATAL_FAILURE(EndShell());

    // ticket -> store -> receipt -> grant, in that order on the server
    const auto ticket = ServerLine(kTicket + " -> 200");
    ASSERT_TRUE(ticket) << server_->Log();
    // Each search starts at the line found before it, so a grant logged ahead of the ticket would
    // not be found. The receipt's answer is sought after the grant in the same way.
    const auto granted = ServerLine(kGranted, *ticket);
    ASSERT_TRUE(granted) << server_->Log();
    EXPECT_TRUE(ServerLine(kReceipt + " -> 200", *granted)) << server_->Log();
    // Leaves out the amount and product of kGranted, so a second grant of another kind would also
    // break the count.
    EXPECT_EQ(ServerCount("server: granted "), 1u);
    EXPECT_EQ(Coins(deviceId_), 100);

    // ... -> confirm: the store's one transaction is finished, confirmed once.
    const auto transactions = StoreTransactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].state, platform::store::StoreTransaction::State::Finished);
    EXPECT_EQ(transactions[0].confirmations, 1);
    EXPECT_EQ(transactions[0].productId, kProduct);
    EXPECT_FALSE(transactions[0].payload.empty()) << "the ticket id went to the store as the payload";
    // Ties the two sides together: the server's grant names the very transaction the store
    // recorded, and the purchase as its route.
    EXPECT_THAT(server_->Log(), HasSubstr("(transaction " + transactions[0].transactionId + ", via purchase)"));
}

// When the admin command expires the tokens: while the device is off (its
// stored token is refused at the first request of the next run), or in the
// middle of a session (the purchase's own readying is refused).
enum class Expiry { BetweenRuns, DuringTheSession };

// GoogleTest finds this function through the enum's namespace and uses it to print the parameter
// in failure messages, in place of a bare value.
void PrintTo(Expiry expiry, std::ostream* out) {
    *out << (expiry == Expiry::BetweenRuns ? "between runs" : "during the session");
}

// EndToEndTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TokenExpiryTest : public EndToEndTest, public ::testing::WithParamInterface<Expiry> {};

TEST_P(TokenExpiryTest, The401LeadsToOneRefreshAndThePurchaseStillCompletes) {
    SKIP_UNLESS_PURCHASE();
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
    ASSERT_NO_FATAL_FAILURE(AwaitServer(kReady));
    // Has to come before the tokens expire: the refresh replaces the stored token, and a later
    // look at the device would find only the new one.
    RememberToken();
    ASSERT_EQ(tokens_.size(), 1u) << "the boot's token";
    const std::string bootToken = tokens_.front();
    if (GetParam() == Expiry::BetweenRuns) {
        ASSERT_NO_FATAL_FAILURE(EndShell());
        // The device still holds this token, so the next run takes it as valid, sends no boot
        // request and meets the refusal on first use.
        Admin({"expire-tokens"});
        ASSERT_NO_FATAL_FAILURE(StartShell());
        ASSERT_NO_FATAL_FAILURE(ShowTopPage(false));
    }
    ASSERT_NO_FATAL_FAILURE(OpenMainScreen());
    ASSERT_NO_FATAL_FAILURE(LogIn());
    // The first readying was awaited above, so the boot's token has already worked once in this
    // session before it expires.
    if (GetParam() == Expiry::DuringTheSession) Admin({"expire-tokens"});
    ASSERT_NO_FATAL_FAILURE(TapPurchase(kProduct));
    ASSERT_FALSE(Await("ExecPurchase succeeded to purchase. id:", 30).empty());
    ASSERT_FALSE(AwaitPage("load " + server_->BaseUrl() + "payment/na_purchase_finish.php?pcsid=").empty());
    ASSERT_NO_FATAL_FAILURE(EndShell());

    const auto refused = ServerLine("-> 401");
    ASSERT_TRUE(refused) << "the expired token was refused\n" << server_->Log();
    EXPECT_EQ(ServerCount(kRefresh), 1u) << "one refresh\n" << server_->Log();
    // Searching from the refusal proves the order; a refresh logged before the first 401 would not
    // count.
    EXPECT_TRUE(ServerLine(kRefresh, *refused)) << "the refresh follows the refusal";
    EXPECT_TRUE(ServerLine(kTicket + " -> 200", *refused)) << "the purchase went on after the refresh";
    EXPECT_EQ(ServerCount("na_auth_boot.php"), 1u);
    // Between runs, the boot's token is noted twice, by the explicit call and by EndShell, yet
    // stored once. The last EndShell adds the refreshed one, so both variants end with two.
    ASSERT_EQ(tokens_.size(), 2u) << "the boot's token, then the refresh's";
    EXPECT_EQ(tokens_.front(), bootToken);
    EXPECT_NE(tokens_.back(), bootToken);
    EXPECT_EQ(StoredToken(), tokens_.back());
    EXPECT_EQ(Coins(deviceId_), 100);
}

INSTANTIATE_TEST_SUITE_P(AdminCommand, TokenExpiryTest, ::testing::Values(Expiry::BetweenRuns, Expiry::DuringTheSession),
                         [](const auto& param) {
                             // Test names allow only letters, digits and underscores, so the
                             // spaced texts of PrintTo cannot serve here.
                             return param.param == Expiry::BetweenRuns ? std::string("BetweenRuns")
                                                                      : std::string("DuringTheSession");
                         });

TEST_F(EndToEndTest, WithTheTicketEndpointInMaintenanceAPurchaseFailsAsUnderMaintenance) {
    SKIP_UNLESS_PURCHASE();
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
    ASSERT_NO_FATAL_FAILURE(OpenMainScreen());
    ASSERT_NO_FATAL_FAILURE(LogIn());
    // Switched on only after the log-in and for this one endpoint, so the top page, the log-in and
    // the readying work as usual and the ticket request is what fails.
    Admin({"maintenance", "on", "--endpoint", "payment/na_purchase_ticket.php"});
    ASSERT_NO_FATAL_FAILURE(TapPurchase(kProduct));
    ASSERT_FALSE(Await("log error ExecPurchase failed, service is under maintenance.", 30).empty());
    ASSERT_NO_FATAL_FAILURE(EndShell());

    EXPECT_THAT(server_->Log(), HasSubstr(kTicket + " -> 599"));
    // The trailing space matches the receipt request with any status, so even a refused attempt
    // would be counted.
    EXPECT_EQ(ServerCount(kReceipt + " "), 0u) << "no receipt without a ticket";
    EXPECT_EQ(ServerCount("server: granted "), 0u);
    EXPECT_THAT(shellLogs_, testing::Not(HasSubstr("ExecPurchase succeeded")));
    EXPECT_THAT(shellLogs_, testing::Not(HasSubstr("load " + server_->BaseUrl() + "payment/na_purchase_finish.php")));
    EXPECT_EQ(Coins(deviceId_), 0);
}

TEST_F(EndToEndTest, WithEveryEndpointInMaintenanceReadyingFailsAndThePurchaseWaits) {
    SKIP_UNLESS_PURCHASE();
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
    ASSERT_NO_FATAL_FAILURE(OpenMainScreen());
    ASSERT_NO_FATAL_FAILURE(LogIn());
    // Makes sure the readying at the start has succeeded before maintenance begins; otherwise the
    // 599 expected below could come from the boot instead of the tap.
    ASSERT_NO_FATAL_FAILURE(AwaitServer(kReady));
    Admin({"maintenance", "on"});
    ASSERT_NO_FATAL_FAILURE(TapPurchase(kProduct));
    ASSERT_FALSE(Await("PurchaseRouter err=FailedToGetProducts", 30).empty());
    ASSERT_FALSE(Await("PurchaseRouter code=599").empty());
    // Nothing readies purchasing again: the purchase keeps asking, frame after frame.
    shell_->Send("frames 120");
    ASSERT_NO_FATAL_FAILURE(EndShell());

    EXPECT_THAT(server_->Log(), HasSubstr("GET /tq_mirlo/payment/na_purchase_ready.php -> 599"));
    // Without a status in the text, zero means that no ticket request was sent at all, not just
    // that none succeeded.
    EXPECT_EQ(ServerCount(kTicket), 0u) << "the purchase never got a ticket";
    EXPECT_THAT(shellLogs_, testing::Not(HasSubstr("ExecPurchase")))
        << "the purchase neither succeeded nor failed: it waits";
    EXPECT_EQ(Coins(deviceId_), 0);
}

}  // namespace

}  // namespace e2e_tests
