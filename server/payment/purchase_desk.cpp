#include "server/payment/purchase_desk.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "platform/log/log.h"
#include "server/auth/session_table.h"
#include "server/detail/secret_text.h"
#include "server/payment/payment_table.h"
#include "server/payment/product_table.h"
#include "server/payment/ticket_table.h"
#include "server/storage/database_error.h"

namespace game_server {

namespace {

constexpr std::size_t kTicketBytes = 16;

// Reads a two-member body of the client's records; absent unless both are strings.
std::optional<std::pair<std::string, std::string>> ReadPair(std::string_view body, const char* first,
                                                            const char* second) {
    // With exceptions turned off, malformed text comes back as a discarded value, so a bad body
    // ends as an absent pair and the caller's 400.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto a = json.find(first);
    const auto b = json.find(second);
    // The end checks come first because a missing member has no value to inspect. An empty string
    // passes, and grantPaid depends on that for a report without a ticket id.
    if (a == json.end() || b == json.end() || !a->is_string() || !b->is_string()) return std::nullopt;
    return std::pair{a->get<std::string>(), b->get<std::string>()};
}

// A repeat reports 0 coins, so a client that adds up the answers does not count a grant twice. For
// a 300 coin product the first answer says "granted" with 300, a later one "already granted" with
// 0 and the balance as it is then.
std::string GrantJson(const Grant& grant, bool granted, std::int64_t balance) {
    nlohmann::ordered_json json;
    json["result"] = granted ? "granted" : "already granted";
    json["transactionId"] = grant.transactionId;
    json["productId"] = grant.productId;
    json["coins"] = granted ? grant.coins : 0;
    json["balance"] = balance;
    return json.dump();
}

// The viewer's purchases of the product where a limit makes them count; 0 where none does.
std::int64_t PurchasesCounted(Connection& c, const Product& product, std::string_view viewerId) {
    return product.limitPerViewer > 0 ? CoinLedger(c).PurchaseCount(viewerId, product.productId) : 0;
}

void LogGrant(const Grant& grant, std::int64_t balance) {
    platform::Log::Info("server: granted " + std::to_string(grant.coins) + " coins of " + grant.productId +
                        " to viewer " + grant.viewerId + " (transaction " + grant.transactionId +
                        ", via " + (grant.route == GrantRoute::Paid ? "paid" : "purchase") +
                        "), balance " + std::to_string(balance));
}

}  // namespace

// What accept passes on: the ticket id as the caller sent it, possibly empty and not yet looked
// up, beside a receipt that has passed the signature and origin checks.
struct PurchaseDesk::Report {
    std::string ticketId;
    VerifiedReceipt receipt;
};

PurchaseDesk::PurchaseDesk(Database& database, const platform::Clock& clock, ReceiptVerifier verifier,
                           ReceiptOrigin origin)
    : database_(database), clock_(clock), verifier_(std::move(verifier)), origin_(std::move(origin)) {}

ApiAnswer PurchaseDesk::Ready(std::string_view sessionId, std::string_view viewerId) {
    if (viewerId.empty()) return ApiAnswer::Text(400, "opensocial_viewer_id is missing");
    database_.Transaction(Database::Isolation::OneStatement,
                          [&](Connection& c) { SessionTable(c).SetViewer(sessionId, viewerId); });
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& offer : Offers(viewerId)) {
        nlohmann::ordered_json item;
        item["productId"] = offer.product.productId;
        item["platformProductId"] = offer.product.platformProductId;
        item["isAvailableToThisPlayer"] = offer.available;
        item["info"] = offer.product.info;
        list.push_back(std::move(item));
    }
    nlohmann::ordered_json json;
    json["productInfos"] = std::move(list);
    return ApiAnswer::Json(json.dump());
}

ApiAnswer PurchaseDesk::IssueTicket(std::string_view sessionId, std::string_view productId) {
    // A ticket promises nothing that races: the limit is checked again with the grant.
    return database_.Transaction(Database::Isolation::RowLocks, [&](Connection& c) {
        const auto viewer = SessionTable(c).Viewer(sessionId);
        if (!viewer) return ApiAnswer::Text(409, "no viewer yet: ask for the product list first");
        const auto product = ProductTable(c).Find(productId);
        if (!product) return ApiAnswer::Text(404, "unknown product");
        if (!IsAvailable(*product, PurchasesCounted(c, *product, *viewer))) {
            return ApiAnswer::Text(409, "product is not available to this player");
        }
        Ticket ticket{"tkt_" + detail::RandomHex(kTicketBytes), std::string(sessionId), *viewer, product->productId,
                      TicketState::Issued};
        TicketTable(c).Insert(ticket, clock_.UtcNow());
        c.AfterCommit([message = "server: ticket for " + product->productId + " to viewer " + *viewer] {
            platform::Log::Info(message);
        });
        return ApiAnswer::Text(200, ticket.ticketId);
    });
}

ApiAnswer PurchaseDesk::AcceptPurchase(std::string_view sessionId, std::string_view body) {
    return accept(sessionId, body, GrantRoute::Purchase);
}

ApiAnswer PurchaseDesk::AcceptPaid(std::string_view sessionId, std::string_view body) {
    return accept(sessionId, body, GrantRoute::Paid);
}

ApiAnswer PurchaseDesk::accept(std::string_view sessionId, std::string_view body, GrantRoute route) {
    const auto fields = ReadPair(body, "ticketId", "data");
    if (!fields) return ApiAnswer::Text(400, "body must be JSON with ticketId and data");
    // The signature is checked before the database is touched: a forged receipt costs no lock.
    auto checked = verifier_(fields->second);
    // A server without the store's key cannot tell a good receipt from a
    // forged one: say that, not that the receipt is bad. The class stays a
    // plain failure to the client (neither 401 nor maintenance), and a later
    // send is checked afresh once the key is in place.
    if (checked.noStoreKey) {
        return ApiAnswer::Text(503, "receipt could not be checked: the server has no store public key");
    }
    auto& receipt = checked.receipt;
    if (!receipt) return ApiAnswer::Text(403, "receipt signature does not hold");
    if (receipt->transactionId.empty()) return ApiAnswer::Text(400, "receipt has no transaction id");
    if (receipt->store != origin_.store || receipt->bundleIdentifier != origin_.bundleIdentifier) {
        platform::Log::Warning("server: receipt refused: made for app \"" + receipt->bundleIdentifier +
                               "\" of store \"" + receipt->store + "\"");
        return ApiAnswer::Text(403, "receipt is for another app or store");
    }
    const Report report{fields->first, std::move(*receipt)};
    // What must not race is locked: the ticket's row, the viewer's turn, and
    // the transaction id's unique key (a grant it loses is run again).
    return database_.Transaction(Database::Isolation::RowLocks, [&](Connection& c) {
        return route == GrantRoute::Purchase ? grantPurchase(c, sessionId, report) : grantPaid(c, sessionId, report);
    });
}

ApiAnswer PurchaseDesk::grantPurchase(Connection& c, std::string_view sessionId, const Report& report) {
    TicketTable tickets(c);
    const auto ticket = tickets.FindForUpdate(report.ticketId);
    if (!ticket) return ApiAnswer::Text(404, "unknown ticket");
    if (ticket->sessionId != sessionId) return ApiAnswer::Text(403, "ticket of another session");
    if (!report.receipt.payload.empty() && report.receipt.payload != ticket->ticketId) {
        return ApiAnswer::Text(409, "receipt was made for another ticket");
    }
    const auto product = ProductTable(c).Find(ticket->productId);
    if (!product || product->platformProductId != report.receipt.platformProductId) {
        return ApiAnswer::Text(409, "receipt is for another product");
    }
    CoinLedger ledger(c);
    if (const auto earlier = ledger.Find(report.receipt.transactionId)) {
        return ApiAnswer::Json(GrantJson(*earlier, false, ledger.Balance(earlier->viewerId)));
    }
    if (ticket->state != TicketState::Issued) return ApiAnswer::Text(409, "ticket is no longer open");
    if (auto refused = refuseSale(c, *product, ticket->viewerId, report.receipt.transactionId)) return *refused;
    const Grant grant{report.receipt.transactionId, ticket->ticketId, ticket->viewerId,
                      product->productId,           product->coins,   GrantRoute::Purchase};
    const auto balance = grantOnce(ledger, grant);
    tickets.SetState(ticket->ticketId, TicketState::Purchased);
    c.AfterCommit([grant, balance] { LogGrant(grant, balance); });
    return ApiAnswer::Json(GrantJson(grant, true, balance));
}

ApiAnswer PurchaseDesk::grantPaid(Connection& c, std::string_view sessionId, const Report& report) {
    TicketTable tickets(c);
    std::optional<Ticket> ticket;
    if (!report.ticketId.empty()) {
        ticket = tickets.FindForUpdate(report.ticketId);
        if (!ticket) return ApiAnswer::Text(404, "unknown ticket");
        if (ticket->sessionId != sessionId) return ApiAnswer::Text(403, "ticket of another session");
        if (!report.receipt.payload.empty() && report.receipt.payload != ticket->ticketId) {
            return ApiAnswer::Text(409, "receipt was made for another ticket");
        }
    } else if (!report.receipt.payload.empty()) {
        // A transaction redelivered after a restart comes without its ticket
        // id, but the store kept it as the payload. The restarted device may
        // have booted afresh (a lost token), so another session of the same
        // viewer may take it; anyone else's receipt naming the ticket is
        // refused like a named one, or it would use up another player's open
        // purchase.
        ticket = tickets.FindForUpdate(report.receipt.payload);
        if (ticket && ticket->sessionId != sessionId && SessionTable(c).Viewer(sessionId) != ticket->viewerId) {
            return ApiAnswer::Text(403, "ticket of another session");
        }
    }

    CoinLedger ledger(c);
    if (const auto earlier = ledger.Find(report.receipt.transactionId)) return ApiAnswer::Text(200, earlier->productId);
    if (ticket && ticket->state == TicketState::Purchased) {
        return ApiAnswer::Text(409, "ticket was used by another transaction");
    }

    ProductTable products(c);
    const auto product = products.FindByPlatformId(report.receipt.platformProductId);
    if (!product) return ApiAnswer::Text(404, "receipt names an unknown product");
    if (ticket && ticket->productId != product->productId) return ApiAnswer::Text(409, "receipt is for another product");

    std::string viewer;
    if (ticket) {
        viewer = ticket->viewerId;
    } else if (const auto sessionViewer = SessionTable(c).Viewer(sessionId)) {
        viewer = *sessionViewer;
    } else {
        return ApiAnswer::Text(409, "no viewer yet: ask for the product list first");
    }
    if (auto refused = refuseSale(c, *product, viewer, report.receipt.transactionId)) return *refused;

    const Grant grant{report.receipt.transactionId, ticket ? ticket->ticketId : std::string(), viewer,
                      product->productId,           product->coins,                            GrantRoute::Paid};
    const auto balance = grantOnce(ledger, grant);
    if (ticket) tickets.SetState(ticket->ticketId, TicketState::Purchased);
    c.AfterCommit([grant, balance] { LogGrant(grant, balance); });
    return ApiAnswer::Text(200, product->productId);
}

std::optional<ApiAnswer> PurchaseDesk::refuseSale(Connection& c, const Product& product, const std::string& viewerId,
                                                 const std::string& transactionId) {
    const char* why = nullptr;
    if (!product.enabled) {
        why = "product is not on sale";
    } else if (product.limitPerViewer > 0) {
        CoinLedger ledger(c);
        // The count decides: no other grant to this viewer may count beside this one.
        ledger.LockViewer(viewerId);
        if (!IsAvailable(product, ledger.PurchaseCount(viewerId, product.productId))) {
            why = "product is not available to this player";
        }
    }
    if (!why) return std::nullopt;
    // Nothing is granted and the client confirms nothing: the store keeps the
    // transaction pending until someone decides about it.
    c.AfterCommit([message = "server: grant refused: " + std::string(why) + " (" + product.productId + ", viewer " +
                             viewerId + ", transaction " + transactionId + ")"] { platform::Log::Warning(message); });
    return ApiAnswer::Text(409, why);
}

ApiAnswer PurchaseDesk::RecordCancel(std::string_view sessionId, std::string_view body) {
    const auto fields = ReadPair(body, "ticketId", "reason");
    if (!fields) return ApiAnswer::Text(400, "body must be JSON with ticketId and reason");
    return database_.Transaction(Database::Isolation::RowLocks, [&](Connection& c) {
        TicketTable tickets(c);
        const auto ticket = tickets.FindForUpdate(fields->first);
        if (!ticket) return ApiAnswer::Text(404, "unknown ticket");
        if (ticket->sessionId != sessionId) return ApiAnswer::Text(403, "ticket of another session");
        if (ticket->state == TicketState::Issued) tickets.SetState(ticket->ticketId, TicketState::Cancelled);
        PaymentTable(c).RecordCancel(ticket->ticketId, fields->second, clock_.UtcNow());
        c.AfterCommit([message = "server: purchase of " + ticket->productId + " cancelled: " + fields->second] {
            platform::Log::Info(message);
        });
        return ApiAnswer::Text(200, "cancel recorded");
    });
}

std::vector<Offer> PurchaseDesk::Offers(std::string_view viewerId) {
    // What the shop shows promises nothing: the grant checks again.
    return database_.Transaction(Database::Isolation::RowLocks, [&](Connection& c) {
        std::vector<Offer> offers;
        for (auto& product : ProductTable(c).All()) {
            const bool available = IsAvailable(product, PurchasesCounted(c, product, viewerId));
            offers.push_back(Offer{std::move(product), available});
        }
        return offers;
    });
}

std::int64_t PurchaseDesk::Balance(std::string_view viewerId) {
    return database_.Transaction(Database::Isolation::OneStatement,
                                 [&](Connection& c) { return CoinLedger(c).Balance(viewerId); });
}

std::int64_t PurchaseDesk::grantOnce(CoinLedger& ledger, const Grant& grant) {
    if (const auto balance = ledger.GrantOnce(grant, clock_.UtcNow())) return *balance;
    // A concurrent report of the same transaction granted it after this one
    // looked: run again, this one then answers as a repeat.
    throw TransactionConflict("database: transaction " + grant.transactionId + " was granted concurrently");
}

}  // namespace game_server
