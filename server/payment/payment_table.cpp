/*
 * Stores payments, the purchase that finished each, and cancelled tickets. A payment goes in
 * through Record with no purchase, and Finish fills that in later; Find shows either state.
 */
#include "server/payment/payment_table.h"

namespace game_server {

// Recording the same payment again keeps the first row, with its viewer, product and time.
void PaymentTable::Record(std::string_view paymentId, std::string_view viewerId, std::string_view productId,
                          platform::Ticks at) {
    connection_
        .Prepare("INSERT INTO payments (payment_id, viewer_id, product_id, created_at) VALUES (?, ?, ?, ?) "
                 "ON CONFLICT DO NOTHING")
        .Bind(1, paymentId)
        .Bind(2, viewerId)
        .Bind(3, productId)
        .Bind(4, at)
        .Run();
}

std::optional<Payment> PaymentTable::Find(std::string_view paymentId) {
    // An unfinished payment has a null purchase id, which is read here as an empty string.
    auto query = connection_.Prepare(
        "SELECT payment_id, viewer_id, product_id, COALESCE(purchase_id, '') FROM payments WHERE payment_id = ?");
    query.Bind(1, paymentId);
    if (!query.Step()) return std::nullopt;
    return Payment{query.Text(0), query.Text(1), query.Text(2), query.Text(3)};
}

void PaymentTable::Finish(std::string_view paymentId, std::string_view purchaseId) {
    // Only an unfinished payment is changed, so the first purchase id stays. A second call, or an
    // unknown payment id, changes no row and reports nothing.
    connection_.Prepare("UPDATE payments SET purchase_id = ? WHERE payment_id = ? AND purchase_id IS NULL")
        .Bind(1, purchaseId)
        .Bind(2, paymentId)
        .Run();
}

void PaymentTable::RecordCancel(std::string_view ticketId, std::string_view reason, platform::Ticks at) {
    connection_.Prepare("INSERT INTO cancels (ticket_id, reason, at) VALUES (?, ?, ?)")
        .Bind(1, ticketId)
        .Bind(2, reason)
        .Bind(3, at)
        .Run();
}

}  // namespace game_server
