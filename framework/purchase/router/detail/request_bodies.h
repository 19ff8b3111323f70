#pragma once

#include <string>

namespace VelderFramework::detail {

// The receipt sent to the game server: the purchase's ticket id and the store receipt.
struct Ticket {
    std::string ticketId;
    std::string data;
};

// A failed store purchase reported to the game server.
struct PurchaseFailed {
    std::string ticketId;
    std::string reason;
};

// Compact JSON with the two members in declaration order.
std::string ToJsonText(const Ticket& ticket);
std::string ToJsonText(const PurchaseFailed& failed);

}  // namespace VelderFramework::detail
