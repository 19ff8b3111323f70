#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "server/storage/connection.h"

namespace game_server {

// How a grant reached the server: with its own ticket, or as a transaction
// the store delivered again.
enum class GrantRoute { Purchase, Paid };

struct Grant {
    std::string transactionId;  // the store's
    std::string ticketId;       // empty when no ticket was found for it
    std::string viewerId;
    std::string productId;
    std::int64_t coins = 0;
    GrantRoute route = GrantRoute::Purchase;
};

// Coins per viewer and the grants that made them. A store transaction id
// grants at most once, whichever endpoint brings it and however often.
class CoinLedger {
public:
    explicit CoinLedger(Connection& connection) : connection_(connection) {}

    std::optional<Grant> Find(std::string_view transactionId);
    // Records the grant and adds its coins to the viewer's wallet; the
    // viewer's balance after it, or absent, with nothing changed, when the
    // transaction was granted before (by a concurrent transaction too).
    std::optional<std::int64_t> GrantOnce(const Grant& grant, platform::Ticks at);
    // Holds the viewer's turn until the transaction ends, so that two grants
    // to one viewer cannot both count the purchases before either of them:
    // call it before PurchaseCount when the count decides a grant.
    void LockViewer(std::string_view viewerId);
    std::int64_t Balance(std::string_view viewerId);
    // The viewer's grants, newest first.
    std::vector<Grant> GrantsOf(std::string_view viewerId);
    std::int64_t PurchaseCount(std::string_view viewerId, std::string_view productId);

private:
    Connection& connection_;
};

}  // namespace game_server
