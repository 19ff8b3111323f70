/*
 * Stores tickets as rows and reads them back, with the state kept as a word. Both lookups share
 * one query and differ only in the lock clause added to its end.
 */
#include "server/payment/ticket_table.h"

namespace game_server {

namespace {

std::string_view Name(TicketState state) {
    switch (state) {
        case TicketState::Issued: return "issued";
        case TicketState::Purchased: return "purchased";
        case TicketState::Cancelled: return "cancelled";
    }
    // Reached only by a value outside the enumerators.
    return "issued";
}

// The words must match those Name writes, since stored rows are read back through here; any other
// text reads as Issued.
TicketState Parse(std::string_view name) {
    if (name == "purchased") return TicketState::Purchased;
    if (name == "cancelled") return TicketState::Cancelled;
    return TicketState::Issued;
}

}  // namespace

void TicketTable::Insert(const Ticket& ticket, platform::Ticks createdAt) {
    connection_
        .Prepare("INSERT INTO tickets (ticket_id, session_id, viewer_id, product_id, state, created_at) "
                 "VALUES (?, ?, ?, ?, ?, ?)")
        .Bind(1, ticket.ticketId)
        .Bind(2, ticket.sessionId)
        .Bind(3, ticket.viewerId)
        .Bind(4, ticket.productId)
        .Bind(5, Name(ticket.state))
        .Bind(6, createdAt)
        .Run();
}

std::optional<Ticket> TicketTable::Find(std::string_view ticketId) { return find(ticketId, ""); }

std::optional<Ticket> TicketTable::FindForUpdate(std::string_view ticketId) {
    return find(ticketId, connection_.ForUpdate());
}

std::optional<Ticket> TicketTable::find(std::string_view ticketId, const char* lock) {
    auto query = connection_.Prepare(
        std::string("SELECT ticket_id, session_id, viewer_id, product_id, state FROM tickets WHERE ticket_id = ?") +
        lock);
    query.Bind(1, ticketId);
    if (!query.Step()) return std::nullopt;
    // Columns are taken by position, in the order the SELECT lists them.
    return Ticket{query.Text(0), query.Text(1), query.Text(2), query.Text(3), Parse(query.Text(4))};
}

// Does not look at the present state: callers lock the row with FindForUpdate and decide first. A
// cancelled ticket may still become purchased through grantPaid. An unknown id matches no row and
// changes nothing.
void TicketTable::SetState(std::string_view ticketId, TicketState state) {
    connection_.Prepare("UPDATE tickets SET state = ? WHERE ticket_id = ?").Bind(1, Name(state)).Bind(2, ticketId).Run();
}

}  // namespace game_server
