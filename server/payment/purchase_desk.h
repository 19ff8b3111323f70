#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "server/payment/api_answer.h"
#include "server/payment/coin_ledger.h"
#include "server/payment/product.h"
#include "server/payment/verified_receipt.h"
#include "server/storage/database.h"

namespace game_server {

// A product as one viewer sees it in the shop.
struct Offer {
    Product product;
    bool available = false;
};

// The shop's server side: product lists, tickets, receipts and cancels.
//
// A session names its viewer when it asks for the product list; a ticket
// binds that viewer and one product to the session. A receipt is believed
// only when the store's signature holds, and its transaction id grants coins
// once: the first report (as a purchase with its ticket, or as a paid
// transaction the store delivered again) grants, every later one is answered
// with success and grants nothing. Each answer is decided in one database
// transaction, so two reports of one receipt racing each other grant once:
// the ticket's row is locked while it is decided about, grants to one viewer
// take turns where a limit counts them, and a transaction id's unique key
// settles the rest.
//
// Both reporting routes apply the same rules: the receipt names the store
// and app the desk was set up with, a ticket the caller names is one of its
// own session, and the product is on sale and within the viewer's limit
// when its coins are granted (checked with the grant, in its transaction,
// so tickets issued side by side cannot exceed a limit). A refused grant is
// answered 409 so the client confirms nothing and the store keeps the
// transaction pending.
class PurchaseDesk {
public:
    PurchaseDesk(Database& database, const platform::Clock& clock, ReceiptVerifier verifier,
                 ReceiptOrigin origin = {});

    // "payment/na_purchase_ready.php": the product list (JSON) for the viewer.
    ApiAnswer Ready(std::string_view sessionId, std::string_view viewerId);
    // "payment/na_purchase_ticket.php": the body is the bare product id.
    ApiAnswer IssueTicket(std::string_view sessionId, std::string_view productId);
    // "payment/na_purchase.php": JSON {"ticketId", "data": receipt}.
    ApiAnswer AcceptPurchase(std::string_view sessionId, std::string_view body);
    // "payment/na_purchase_paid.php": as above; the ticket id may be empty or
    // name a cancelled purchase. The answer body is the granted product's id.
    ApiAnswer AcceptPaid(std::string_view sessionId, std::string_view body);
    // "payment/na_purchase_cancel.php": JSON {"ticketId", "reason"}.
    ApiAnswer RecordCancel(std::string_view sessionId, std::string_view body);

    std::vector<Offer> Offers(std::string_view viewerId);
    std::int64_t Balance(std::string_view viewerId);

private:
    struct Report;
    ApiAnswer accept(std::string_view sessionId, std::string_view body, GrantRoute route);
    ApiAnswer grantPurchase(Connection& c, std::string_view sessionId, const Report& report);
    ApiAnswer grantPaid(Connection& c, std::string_view sessionId, const Report& report);
    // The refusal (logged) when the product may not be sold to the viewer
    // now; absent when it may.
    std::optional<ApiAnswer> refuseSale(Connection& c, const Product& product, const std::string& viewerId,
                                        const std::string& transactionId);
    // The viewer's balance after the grant; throws TransactionConflict (the
    // transaction runs again) when a concurrent one granted it first.
    std::int64_t grantOnce(CoinLedger& ledger, const Grant& grant);

    Database& database_;
    const platform::Clock& clock_;
    ReceiptVerifier verifier_;
    ReceiptOrigin origin_;
};

}  // namespace game_server
