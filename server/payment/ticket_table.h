#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "server/storage/connection.h"

namespace game_server {

// Issued can become Purchased or Cancelled, and PurchaseDesk can still turn Cancelled into
// Purchased on a paid report, but it never leaves Purchased.
enum class TicketState { Issued, Purchased, Cancelled };

struct Ticket {
    std::string ticketId;
    std::string sessionId;
    std::string viewerId;
    std::string productId;
    TicketState state = TicketState::Issued;
};

// The tickets table: one row per purchase the server agreed to start.
class TicketTable {
public:
    explicit TicketTable(Connection& connection) : connection_(connection) {}

    void Insert(const Ticket& ticket, platform::Ticks createdAt);
    std::optional<Ticket> Find(std::string_view ticketId);
    // As Find, and the row stays locked until the transaction ends: what is
    // decided about the ticket (used, cancelled) is decided once.
    std::optional<Ticket> FindForUpdate(std::string_view ticketId);
    void SetState(std::string_view ticketId, TicketState state);

private:
    std::optional<Ticket> find(std::string_view ticketId, const char* lock);

    Connection& connection_;
};

}  // namespace game_server
