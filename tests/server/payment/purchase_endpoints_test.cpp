/*
 * Plays the client's side of a coin purchase against a running server: get a ticket for a product,
 * sign a receipt whose payload names that ticket, then report it as a purchase or as already paid.
 * The tests sign their own receipts, because the fixture makes the key pair and gives the server
 * the public half as a file. Answers are judged by status and body, balances by reading the
 * database directly. Throughout, a transaction may grant its coins once, and a refused report must
 * leave both the balance and the ticket untouched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/store/receipt.h"
#include "server/admin/admin_commands.h"
#include "server/payment/store_receipt_check.h"
#include "server/storage/database.h"
#include "tests/server/support/server_test.h"

namespace {

using nlohmann::json;
using platform::store::Receipt;
using server_testing::ServerTest;
using testing::HasSubstr;

// These paths are relative to the game's root. GamePost takes them as they are, while the tests
// with their own clients put /tq_mirlo/ in front.
constexpr const char* kTicket = "payment/na_purchase_ticket.php";
constexpr const char* kPurchase = "payment/na_purchase.php";
constexpr const char* kPaid = "payment/na_purchase_paid.php";
constexpr const char* kCancel = "payment/na_purchase_cancel.php";

// The receipt travels as a JSON string inside the body, so dump() takes care of the quotes and
// line breaks in it.
std::string TicketBody(const std::string& ticketId, const std::string& receipt) {
    return json{{"ticketId", ticketId}, {"data", receipt}}.dump();
}

// A real store key pair: the server checks receipts with the public half
// from a PEM file, as it does when started with --store-public-key.
class PurchaseEndpointsTest : public ServerTest {
protected:
    // The order counts: the key file and the verifier must be in place before the server starts,
    // and the session can be opened just after that. The temporary stream closes at the end of its
    // statement, so the key is fully written by then.
    void SetUp() override {
        ServerTest::SetUp();
        const auto keys = platform::store::GenerateStoreKeyPair();
        ASSERT_TRUE(keys);
        keys_ = *keys;
        std::ofstream(scratch_ / "store_public.pem") << keys_.publicKeyPem;
        UseVerifier(game_server::StoreReceiptCheck(scratch_ / "store_public.pem"));
        StartServer();
        token_ = BootAsViewer("device-1");
    }

    // The request body is the bare product id, not JSON, and the answer's body is the ticket id.
    // This expects success; tests of refusals post to kTicket themselves.
    std::string Ticket(const std::string& productId, const std::string& token) {
        auto result = GamePost(kTicket, productId, AuthorizedBy(token));
        EXPECT_TRUE(result);
        if (!result) return {};
        EXPECT_EQ(result->status, 200) << result->body;
        return result->body;
    }
    std::string Ticket(const std::string& productId) { return Ticket(productId, token_); }

    // The payload is where a ticket id goes. An empty privateKeyPem stands for the fixture's key,
    // so a test can pass {} to reach store and app. Their defaults are the origin that the server
    // accepts without further settings.
    std::string Sign(const std::string& transactionId, const std::string& storeSpecificId, const std::string& payload,
                     const std::string& privateKeyPem = {}, const std::string& store = "GooglePlay",
                     const std::string& app = "velder.mirlo") {
        const Receipt receipt{store, "", storeSpecificId, transactionId, payload, app};
        const auto text = platform::store::SignReceipt(receipt, privateKeyPem.empty() ? keys_.privateKeyPem : privateKeyPem);
        EXPECT_TRUE(text);
        return text.value_or("");
    }

    // Both report endpoints take the same body. As paid, ticketId may be empty, and the ticket is
    // then looked for in the receipt's payload.
    httplib::Result Report(const char* endpoint, const std::string& ticketId, const std::string& receipt,
                           const std::string& token) {
        return GamePost(endpoint, TicketBody(ticketId, receipt), AuthorizedBy(token));
    }
    httplib::Result Report(const char* endpoint, const std::string& ticketId, const std::string& receipt) {
        return Report(endpoint, ticketId, receipt, token_);
    }

    // Reads the stored balance and not an answer of the server, so it also shows that a refusal
    // wrote nothing.
    std::int64_t Coins(const std::string& viewer) {
        game_server::Database database(settings_.Storage(), game_server::Database::Start::KeepData);
        return game_server::AdminCommands(database).Coins(viewer);
    }

    // Parsing runs without exceptions, so a body that is not JSON gives a discarded value instead
    // of throwing here. The request uses the fixture's session whichever viewer is asked about.
    json Products(const std::string& viewer) {
        auto result = GameGet("payment/na_purchase_ready.php?opensocial_viewer_id=" + viewer, AuthorizedBy(token_));
        EXPECT_TRUE(result);
        return result ? json::parse(result->body, nullptr, false) : json();
    }

    // The private half signs in Sign; the public half is what the server reads from its file.
    platform::store::StoreKeyPem keys_;
    std::string token_;
};

TEST_F(PurchaseEndpointsTest, TheProductListIsTheCatalogInShopOrderForTheViewer) {
    auto raw = GameGet("payment/na_purchase_ready.php?opensocial_viewer_id=device-1", AuthorizedBy(token_));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->get_header_value("Content-Type"), "application/json");
    // Members in the record's field order.
    EXPECT_THAT(raw->body, testing::StartsWith(
        R"({"productInfos":[{"productId":"100_gold_coins","platformProductId":"mirlo.coins.100",)"
        R"("isAvailableToThisPlayer":true,"info":"one hundred coins."},)"));
    const json list = json::parse(raw->body);
    ASSERT_EQ(list["productInfos"].size(), 4u);
    // The product that is not on sale is listed last and marked unavailable rather than left out.
    EXPECT_EQ(list["productInfos"][3]["productId"], "10000_gold_coins");
    EXPECT_EQ(list["productInfos"][3]["isAvailableToThisPlayer"], false);

    auto noViewer = GameGet("payment/na_purchase_ready.php", AuthorizedBy(token_));
    ASSERT_TRUE(noViewer);
    EXPECT_EQ(noViewer->status, 400);
}

TEST_F(PurchaseEndpointsTest, TicketsAreIssuedOnlyForAvailableProductsOfANamedViewer) {
    EXPECT_TRUE(std::regex_match(Ticket("100_gold_coins"), std::regex("tkt_[0-9a-f]{32}")));
    // Asking twice for one product gives two tickets, not the same one again.
    EXPECT_NE(Ticket("100_gold_coins"), Ticket("100_gold_coins"));
    const std::string fresh = Boot();  // has not asked for the product list
    // A product the catalog does not know is a 404, and so is an empty name. A known product that
    // cannot be bought is a 409.
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"unknown product", "999_gold_coins", 404},
        {"not on sale", "10000_gold_coins", 409},
        {"empty body", "", 404},
    };
    for (const auto& [name, product, status] : cases) {
        auto result = GamePost(kTicket, product, AuthorizedBy(token_));
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->status, status) << name;
    }
    // The product is the one sold to device-1 above, so the refusal comes from the session, which
    // has no viewer to issue a ticket for.
    auto beforeList = GamePost(kTicket, "100_gold_coins", AuthorizedBy(fresh));
    ASSERT_TRUE(beforeList);
    EXPECT_EQ(beforeList->status, 409);
}

TEST_F(PurchaseEndpointsTest, AReceiptGrantsItsCoinsOnceAndARepeatIsAcceptedWithoutMore) {
    const std::string ticket = Ticket("100_gold_coins");
    const std::string receipt = Sign("GPA.0001", "mirlo.coins.100", ticket);

    auto first = Report(kPurchase, ticket, receipt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    // The whole body is compared, member order included. The balance already contains this grant:
    // 0 + 100.
    EXPECT_EQ(first->body,
              R"({"result":"granted","transactionId":"GPA.0001","productId":"100_gold_coins","coins":100,"balance":100})");

    // A repeat is a success to the client, which may have lost the first answer.
    auto repeat = Report(kPurchase, ticket, receipt);
    ASSERT_TRUE(repeat);
    EXPECT_EQ(repeat->status, 200);
    EXPECT_THAT(repeat->body, HasSubstr(R"("result":"already granted")"));
    // The same transaction redelivered as paid is confirmed, not paid twice.
    auto paid = Report(kPaid, "", receipt);
    ASSERT_TRUE(paid);
    EXPECT_EQ(paid->status, 200);
    EXPECT_EQ(paid->body, "100_gold_coins");
    // Three accepted reports of one transaction add up to 100, not 300.
    EXPECT_EQ(Coins("device-1"), 100);
}

TEST_F(PurchaseEndpointsTest, ForgedReceiptsAreRefusedAndGrantNothing) {
    const std::string ticket = Ticket("1000_gold_coins");
    const auto otherKeys = platform::store::GenerateStoreKeyPair();
    ASSERT_TRUE(otherKeys);
    const std::string genuine = Sign("GPA.0002", "mirlo.coins.1000", ticket);
    std::string tampered = genuine;
    // The replacement is as long as the original 8 characters, so the text keeps its shape and
    // just its signed content differs.
    tampered.replace(tampered.find("GPA.0002"), 8, "GPA.0003");
    const std::vector<std::pair<std::string, std::string>> forged = {
        {"signed by another key", Sign("GPA.0002", "mirlo.coins.1000", ticket, otherKeys->privateKeyPem)},
        {"changed after signing", tampered},
        {"no receipt at all", "not a receipt"},
        {"empty", ""},
    };
    // Both endpoints must refuse, since a receipt accepted on either one would grant coins.
    for (const auto& [name, receipt] : forged) {
        for (const char* endpoint : {kPurchase, kPaid}) {
            auto result = Report(endpoint, ticket, receipt);
            ASSERT_TRUE(result) << name;
            EXPECT_EQ(result->status, 403) << name << " at " << endpoint;
        }
    }
    EXPECT_EQ(Coins("device-1"), 0);
    // The ticket is still open for the genuine receipt.
    auto result = Report(kPurchase, ticket, genuine);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(Coins("device-1"), 1000);
}

// Without the store's key the server cannot tell a good receipt from a forged
// one: it says that it could not check (not that the signature is bad), with a
// failure the client takes as neither maintenance nor a lost token, and checks
// again once the key is in place.
TEST_F(PurchaseEndpointsTest, WithoutAStoreKeyTheAnswerSaysTheReceiptCouldNotBeChecked) {
    const std::string ticket = Ticket("1000_gold_coins");
    const std::string genuine = Sign("GPA.0009", "mirlo.coins.1000", ticket);
    // This is the file the fixture gave to the verifier. The test changes it under the running
    // server.
    const auto keyFile = scratch_ / "store_public.pem";
    // Three ways of having no usable key: the file is gone, it is empty, or its text is no key.
    // The last two truncate it, so nothing of the real key remains.
    const std::vector<std::pair<std::string, std::function<void()>>> keyless = {
        {"no key file", [&] { std::filesystem::remove(keyFile); }},
        {"an empty key file", [&] { std::ofstream(keyFile, std::ios::trunc).flush(); }},
        {"a file that holds no key", [&] { std::ofstream(keyFile, std::ios::trunc) << "not a key"; }},
    };
    for (const auto& [name, takeKeyAway] : keyless) {
        takeKeyAway();
        for (const char* endpoint : {kPurchase, kPaid}) {
            // The genuine receipt and the nonsense get the same answer, because without a key
            // neither can be judged. A 403 for the nonsense would claim a check that did not take
            // place.
            for (const std::string& receipt : {genuine, std::string("not a receipt")}) {
                auto result = Report(endpoint, ticket, receipt);
                ASSERT_TRUE(result) << name;
                EXPECT_EQ(result->status, 503) << name << " at " << endpoint;
                EXPECT_EQ(result->body, "receipt could not be checked: the server has no store public key")
                    << name << " at " << endpoint;
            }
        }
    }
    EXPECT_EQ(Coins("device-1"), 0);
    // The key is put back without a restart, and the next report must already be checked with it.
    std::ofstream(keyFile, std::ios::trunc) << keys_.publicKeyPem;
    auto result = Report(kPurchase, ticket, genuine);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body;
    EXPECT_EQ(Coins("device-1"), 1000);
}

TEST_F(PurchaseEndpointsTest, AReceiptMustMatchItsTicket) {
    const std::string ticket = Ticket("100_gold_coins");
    const std::string otherTicket = Ticket("100_gold_coins");
    // A second viewer with a session of its own, whose ticket device-1 will try to use.
    const std::string stranger = BootAsViewer("device-2");
    const std::string strangersTicket = Ticket("100_gold_coins", stranger);
    struct Case {
        const char* name;
        std::string ticketId;
        std::string receipt;
        int status;
    };
    // The receipts are properly signed, so the statuses come from comparing them with the ticket.
    // T1 names a different ticket of the same viewer and product, and is still refused. The last
    // case has no transaction id, so there is nothing by which a repeat could be recognised.
    const std::vector<Case> cases = {
        {"payload of another ticket", ticket, Sign("T1", "mirlo.coins.100", otherTicket), 409},
        {"another product", ticket, Sign("T2", "mirlo.coins.1000", ticket), 409},
        {"unknown ticket", "tkt_unknown", Sign("T3", "mirlo.coins.100", "tkt_unknown"), 404},
        {"ticket of another session", strangersTicket, Sign("T4", "mirlo.coins.100", strangersTicket), 403},
        {"no transaction id", ticket, Sign("", "mirlo.coins.100", ticket), 400},
    };
    for (const auto& c : cases) {
        auto result = Report(kPurchase, c.ticketId, c.receipt);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->status, c.status) << c.name;
    }
    // In turn: empty, not JSON, without data, a ticketId that is a number, and an array in place
    // of an object. They must end in a 400 and not in a server error.
    for (const std::string body : {"", "not json", R"({"ticketId":"x"})", R"({"ticketId":1,"data":"x"})", "[]"}) {
        auto result = GamePost(kPurchase, body, AuthorizedBy(token_));
        ASSERT_TRUE(result) << body;
        EXPECT_EQ(result->status, 400) << body;
    }
    EXPECT_EQ(Coins("device-1"), 0);
    EXPECT_EQ(Coins("device-2"), 0);
}

TEST_F(PurchaseEndpointsTest, APurchasedTicketTakesNoSecondTransaction) {
    const std::string ticket = Ticket("100_gold_coins");
    // The first purchase has to succeed, otherwise the two refusals below would prove nothing.
    ASSERT_EQ(Report(kPurchase, ticket, Sign("A", "mirlo.coins.100", ticket))->status, 200);
    // B and C are new transactions with valid receipts, so they are not answered as repeats. The
    // ticket is used up by A, whichever endpoint they come through.
    EXPECT_EQ(Report(kPurchase, ticket, Sign("B", "mirlo.coins.100", ticket))->status, 409);
    EXPECT_EQ(Report(kPaid, ticket, Sign("C", "mirlo.coins.100", ticket))->status, 409);
    EXPECT_EQ(Coins("device-1"), 100);
}

TEST_F(PurchaseEndpointsTest, PaidFindsTheViewerThroughTicketPayloadOrSession) {
    // Redelivered after a restart: no ticket id, the payload names the ticket;
    // the restarted device booted afresh (its token was lost), the same viewer.
    const std::string ticket = Ticket("1000_gold_coins");
    const std::string otherDevice = BootAsViewer("device-2");
    const std::string restarted = BootAsViewer("device-1");
    // The session is a new one, but its viewer is again device-1, the ticket's owner. The viewer
    // decides, not the token that asked for the ticket.
    auto viaPayload = Report(kPaid, "", Sign("P1", "mirlo.coins.1000", ticket), restarted);
    ASSERT_TRUE(viaPayload);
    EXPECT_EQ(viaPayload->status, 200);
    EXPECT_EQ(viaPayload->body, "1000_gold_coins");
    EXPECT_EQ(Coins("device-1"), 1000);

    // No ticket anywhere: the session's viewer gets it.
    auto viaSession = Report(kPaid, "", Sign("P2", "mirlo.coins.100", ""), otherDevice);
    ASSERT_TRUE(viaSession);
    EXPECT_EQ(viaSession->status, 200);
    EXPECT_EQ(Coins("device-2"), 100);

    const std::string noViewer = Boot();
    // Without a ticket and without a viewer in the session there is nobody to credit.
    EXPECT_EQ(Report(kPaid, "", Sign("P3", "mirlo.coins.100", ""), noViewer)->status, 409);
    // The receipt's product must be in the catalog even when no ticket has to match it.
    EXPECT_EQ(Report(kPaid, "", Sign("P4", "mirlo.unknown", ""))->status, 404);
    // A ticket that is named but unknown is an error. It does not fall back to the session's
    // viewer, although that session has one.
    EXPECT_EQ(Report(kPaid, "tkt_unknown", Sign("P5", "mirlo.coins.100", ""))->status, 404);
    // Repeating P2 is confirmed with the product id again, and the balance stays at 100.
    EXPECT_EQ(Report(kPaid, "", Sign("P2", "mirlo.coins.100", ""), otherDevice)->body, "100_gold_coins");
    EXPECT_EQ(Coins("device-2"), 100);
}

TEST_F(PurchaseEndpointsTest, AReceiptWhosePayloadNamesAnotherSessionsTicketIsRefusedAndLeavesItOpen) {
    // The attacker's own paid transaction, its payload naming the victim's
    // ticket (a session that has named no viewer is refused alike).
    const std::string attacker = BootAsViewer("device-2");
    // The ticket belongs to device-1, while Boot() opens a session that has no viewer to compare
    // with the owner.
    EXPECT_EQ(Report(kPaid, "", Sign("V0", "mirlo.coins.100", Ticket("100_gold_coins")), Boot())->status, 403);
    const std::string victimsTicket = Ticket("100_gold_coins");
    // The session has a viewer of its own, yet the coins must not be credited to it instead: a
    // ticket named by the payload binds the receipt to its owner.
    auto attack = Report(kPaid, "", Sign("V1", "mirlo.coins.100", victimsTicket), attacker);
    ASSERT_TRUE(attack);
    EXPECT_EQ(attack->status, 403);
    EXPECT_EQ(attack->body, "ticket of another session");
    // Neither side gains: not the ticket's owner and not the sender.
    EXPECT_EQ(Coins("device-1"), 0);
    EXPECT_EQ(Coins("device-2"), 0);
    // The victim's own transaction still goes through on either route.
    auto own = Report(kPurchase, victimsTicket, Sign("V2", "mirlo.coins.100", victimsTicket));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200) << own->body;
    EXPECT_EQ(Coins("device-1"), 100);
}

TEST_F(PurchaseEndpointsTest, ACancelledPurchaseIsRefusedAsPurchaseButTakenAsPaid) {
    const std::string ticket = Ticket("100_gold_coins");
    auto cancel = GamePost(kCancel, json{{"ticketId", ticket}, {"reason", "The user opted to cancel."}}.dump(),
                           AuthorizedBy(token_));
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->status, 200);
    const std::string receipt = Sign("L1", "mirlo.coins.100", ticket);
    // A cancelled ticket takes no purchase, although receipt and ticket match.
    EXPECT_EQ(Report(kPurchase, ticket, receipt)->status, 409);
    // The same receipt is accepted here, since this endpoint reports money that was taken,
    // whatever became of the dialog.
    auto paid = Report(kPaid, ticket, receipt);
    ASSERT_TRUE(paid);
    EXPECT_EQ(paid->status, 200);
    EXPECT_EQ(paid->body, "100_gold_coins");
    // The repeat is accepted too, but the coins came with the first report.
    EXPECT_EQ(Report(kPaid, ticket, receipt)->status, 200);
    EXPECT_EQ(Coins("device-1"), 100);
}

TEST_F(PurchaseEndpointsTest, CancelReportsNeedAKnownTicketOfTheSession) {
    const std::string stranger = BootAsViewer("device-2");
    const std::string strangersTicket = Ticket("100_gold_coins", stranger);
    // A report without a reason is malformed (400) even before its unknown ticket matters; with a
    // reason, an unknown ticket is a 404 and another viewer's a 403.
    const std::vector<std::pair<std::string, int>> cases = {
        {json{{"ticketId", "tkt_unknown"}, {"reason", "x"}}.dump(), 404},
        {json{{"ticketId", strangersTicket}, {"reason", "x"}}.dump(), 403},
        {R"({"ticketId":"x"})", 400},
        {"", 400},
    };
    for (const auto& [body, status] : cases) {
        auto result = GamePost(kCancel, body, AuthorizedBy(token_));
        ASSERT_TRUE(result) << body;
        EXPECT_EQ(result->status, status) << body;
    }
    // The stranger's ticket is still open.
    EXPECT_EQ(Report(kPurchase, strangersTicket, Sign("S1", "mirlo.coins.100", strangersTicket), stranger)->status, 200);
}

TEST_F(PurchaseEndpointsTest, AOncePerPlayerProductIsNoLongerOfferedAfterItsGrant) {
    const std::string ticket = Ticket("starter_pack");
    ASSERT_EQ(Report(kPurchase, ticket, Sign("S1", "mirlo.starter_pack", ticket))->status, 200);
    // Index 2 is the starter pack's place in the shop order. The entry stays in the list and just
    // turns unavailable.
    EXPECT_EQ(Products("device-1")["productInfos"][2]["isAvailableToThisPlayer"], false);
    // The ticket endpoint applies the limit itself and does not rely on the client having read the
    // list.
    EXPECT_EQ(GamePost(kTicket, "starter_pack", AuthorizedBy(token_))->status, 409);
    // The limit counts per viewer, so device-2 can still buy.
    EXPECT_EQ(Products("device-2")["productInfos"][2]["isAvailableToThisPlayer"], true);
}

TEST_F(PurchaseEndpointsTest, ConcurrentReportsOfOneReceiptGrantOnce) {
    const std::string ticket = Ticket("1000_gold_coins");
    const std::string receipt = Sign("RACE", "mirlo.coins.1000", ticket);
    // Read once before the threads start, so that they share a plain number and not the fixture's
    // server object.
    const int port = Server().Port();
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            // A client of its own gives the thread its own connection, so the requests can really
            // overlap.
            httplib::Client client("127.0.0.1", port);
            // Threads 0, 2 and 4 report a purchase with the ticket; 1, 3 and 5 report it as paid
            // without one. The race is thus between the two endpoints as well.
            auto result = client.Post(std::string("/tq_mirlo/") + (i % 2 == 0 ? kPurchase : kPaid),
                                      AuthorizedBy(token_), TicketBody(i % 2 == 0 ? ticket : "", receipt), "text/plain");
            if (result && result->status == 200) ++accepted;
        });
    }
    for (auto& thread : threads) thread.join();
    // One report grants and the other five are answered as repeats, so six succeed while the
    // balance is 1000 and not 6000.
    EXPECT_EQ(accepted.load(), 6);
    EXPECT_EQ(Coins("device-1"), 1000);
}

TEST_F(PurchaseEndpointsTest, ConcurrentTicketsForAOncePerPlayerProductGrantItOnce) {
    // Every ticket is issued while nothing is granted yet; the limit holds at the grant.
    std::vector<std::string> tickets;
    // Holding several open tickets for such a product is allowed; issuing one does not use up the
    // limit.
    for (int i = 0; i < 12; ++i) tickets.push_back(Ticket("starter_pack"));
    const int port = Server().Port();
    std::atomic<int> granted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i) {
        // A transaction id of its own per ticket keeps these from passing as repeats, so the limit
        // is what has to stop them.
        const std::string receipt = Sign("ONCE-" + std::to_string(i), "mirlo.starter_pack", tickets[i]);
        // The receipt is copied into the thread because it ends with this turn of the loop. The
        // tickets outlive the threads and are not changed after this point.
        threads.emplace_back([&, i, receipt] {
            httplib::Client client("127.0.0.1", port);
            auto result = client.Post(std::string("/tq_mirlo/") + (i % 2 == 0 ? kPurchase : kPaid), AuthorizedBy(token_),
                                      TicketBody(i % 2 == 0 ? tickets[i] : "", receipt), "text/plain");
            if (result && result->status == 200) ++granted;
            if (result && result->status == 409) ++refused;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(granted.load(), 1);
    // 1 + 11 accounts for the 12 requests, so none was lost or failed in another way.
    EXPECT_EQ(refused.load(), 11) << "a refused grant is not a success: the client confirms nothing";
    EXPECT_EQ(Coins("device-1"), 300);
}

TEST_F(PurchaseEndpointsTest, BothRoutesGrantOnlyProductsOnSaleAndWithinTheViewersLimit) {
    const std::string ticket = Ticket("starter_pack");
    // Both tickets are taken before the first grant; afterwards the shop would refuse to issue the
    // second.
    const std::string early = Ticket("starter_pack");
    ASSERT_EQ(Report(kPurchase, ticket, Sign("W1", "mirlo.starter_pack", ticket))->status, 200);
    // A new session for the same viewer, to show that the limit follows the viewer and not the
    // token.
    const std::string second = BootAsViewer("device-1");
    struct Case {
        const char* name;
        const char* endpoint;
        std::string ticketId;
        std::string receipt;
        std::string token;
    };
    // The transactions are new and properly signed. W2 fails because its product is not on sale,
    // W3 and W4 because device-1 already has its starter pack, and W5 although its ticket was
    // valid when issued.
    const std::vector<Case> cases = {
        {"not on sale, as paid", kPaid, "", Sign("W2", "mirlo.coins.10000", ""), token_},
        {"limit reached, as paid", kPaid, "", Sign("W3", "mirlo.starter_pack", ""), token_},
        {"limit reached, as paid from another session", kPaid, "", Sign("W4", "mirlo.starter_pack", ""), second},
        {"limit reached, with a ticket issued before the grant", kPurchase, early,
         Sign("W5", "mirlo.starter_pack", early), token_},
    };
    for (const auto& c : cases) {
        auto result = Report(c.endpoint, c.ticketId, c.receipt, c.token);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->status, 409) << c.name;
    }
    EXPECT_EQ(Coins("device-1"), 300);
    // The repeat of the transaction that was granted is still answered as such.
    EXPECT_EQ(Report(kPaid, "", Sign("W1", "mirlo.starter_pack", ticket))->status, 200);
}

TEST_F(PurchaseEndpointsTest, BothRoutesRefuseATicketOfAnotherSessionAndReceiptsOfAnotherAppOrStore) {
    const std::string stranger = BootAsViewer("device-2");
    const std::string strangersTicket = Ticket("100_gold_coins", stranger);
    const std::string ticket = Ticket("100_gold_coins");
    struct Case {
        const char* name;
        std::string ticketId;
        std::string receipt;
    };
    // X1 leaves its payload empty, so the refusal rests on the ticket id in the report. X2 and X3
    // are signed with the right key and name the right ticket; just their app or store is foreign.
    const std::vector<Case> cases = {
        {"ticket of another session", strangersTicket, Sign("X1", "mirlo.coins.100", "")},
        {"another app", ticket, Sign("X2", "mirlo.coins.100", ticket, {}, "GooglePlay", "other.app")},
        {"another store", ticket, Sign("X3", "mirlo.coins.100", ticket, {}, "Evil")},
    };
    for (const auto& c : cases) {
        for (const char* endpoint : {kPurchase, kPaid}) {
            auto result = Report(endpoint, c.ticketId, c.receipt);
            ASSERT_TRUE(result) << c.name;
            EXPECT_EQ(result->status, 403) << c.name << " at " << endpoint;
        }
    }
    EXPECT_EQ(Coins("device-1"), 0);
    EXPECT_EQ(Coins("device-2"), 0);
    // The stranger's ticket is still open for the stranger.
    EXPECT_EQ(Report(kPaid, strangersTicket, Sign("X4", "mirlo.coins.100", strangersTicket), stranger)->status, 200);
    EXPECT_EQ(Coins("device-2"), 100);
}

TEST_F(PurchaseEndpointsTest, TheReceiptOriginIsASetting) {
    // Restarts the server with another accepted store and app.
    StartServer([](game_server::ServerSettings& s) { s.receiptOrigin = {"AppStore", "mirlo.ios"}; });
    token_ = BootAsViewer("device-1");
    const std::string ticket = Ticket("100_gold_coins");
    // The new origin replaces the default one and is not added to it, so a receipt that was fine
    // in the other tests is refused. The ticket stays open for O2.
    EXPECT_EQ(Report(kPurchase, ticket, Sign("O1", "mirlo.coins.100", ticket))->status, 403);
    EXPECT_EQ(Report(kPurchase, ticket, Sign("O2", "mirlo.coins.100", ticket, {}, "AppStore", "mirlo.ios"))->status, 200);
}

TEST_F(PurchaseEndpointsTest, GrantsSurviveARestartAndResetClearsThem) {
    const std::string ticket = Ticket("100_gold_coins");
    const std::string receipt = Sign("K1", "mirlo.coins.100", ticket);
    ASSERT_EQ(Report(kPurchase, ticket, receipt)->status, 200);
    StartServer();
    // The old token and ticket are used after the restart, so session, ticket and grant must all
    // come from storage.
    EXPECT_THAT(Report(kPurchase, ticket, receipt)->body, HasSubstr("already granted"));
    EXPECT_EQ(Coins("device-1"), 100);
    // With reset set, the server clears the storage as it starts, before the balance is read.
    StartServer([](game_server::ServerSettings& s) { s.reset = true; });
    EXPECT_EQ(Coins("device-1"), 0);
}

// Uses the check directly, without a server. One check object lives through the whole test while
// the file behind it changes, so a key that is read once and kept would fail.
TEST(StoreReceiptCheckTest, ChecksWithTheKeyFileAsItStandsAtEachCheck) {
    testing_support::ScratchDir scratch;
    const auto keys = platform::store::GenerateStoreKeyPair();
    const auto next = platform::store::GenerateStoreKeyPair();
    ASSERT_TRUE(keys && next);
    const Receipt receipt{"GooglePlay", "p", "mirlo.coins.100", "T", "tkt", "mirlo.demo"};
    const std::string text = platform::store::SignReceipt(receipt, keys->privateKeyPem).value();
    const auto file = scratch / "store_public_key.pem";
    // Made before the file exists, which must not be an error in itself.
    const auto check = game_server::StoreReceiptCheck(file);

    // Without a usable key nothing can be checked, and the outcome says so.
    const auto keyless = [&](const char* what) {
        // The text is a genuine receipt, so a missing result is due to the key and not to the
        // receipt.
        const auto outcome = check(text);
        EXPECT_FALSE(outcome.receipt) << what;
        EXPECT_TRUE(outcome.noStoreKey) << what;
    };
    // An empty path counts as having no key; it does not throw.
    EXPECT_TRUE(game_server::StoreReceiptCheck({})(text).noStoreKey);
    keyless("no key file yet");
    std::ofstream(file).flush();
    keyless("empty key file");
    // Opening the stream for writing truncates the file, so each write replaces what stood there
    // before.
    std::ofstream(file) << "not a key";
    keyless("unusable key");

    std::ofstream(file) << keys->publicKeyPem;
    EXPECT_FALSE(check("not a receipt").receipt);
    // The two kinds of failure must stay apart: with noStoreKey the endpoints answer 503, without
    // it a refused receipt is a 403.
    EXPECT_FALSE(check("not a receipt").noStoreKey) << "a key that stands checks, and refuses";
    const auto verified = check(text).receipt;
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->transactionId, "T");
    EXPECT_EQ(verified->platformProductId, "mirlo.coins.100");
    EXPECT_EQ(verified->payload, "tkt");
    EXPECT_EQ(verified->store, "GooglePlay");
    // The app here is not the one the endpoint tests use, and the receipt still verifies. This
    // check covers the signature and hands the fields on; comparing the origin is a separate step.
    EXPECT_EQ(verified->bundleIdentifier, "mirlo.demo");

    std::ofstream(file) << next->publicKeyPem;
    // The receipt verified a moment ago. Once the file holds another key it is refused, because no
    // earlier key is remembered.
    EXPECT_FALSE(check(text).receipt) << "signed with a key that is no longer the store's";
    EXPECT_FALSE(check(text).noStoreKey);
}

}  // namespace
