#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "server/storage/connection.h"

namespace game_server {

// A payment the shop page offered: the payment id that a "purchase" page
// message carries, and what became of it on the finish page. The row is
// written when the finish page first names a minted id (see payment_id.h).
struct Payment {
    std::string paymentId;
    std::string viewerId;
    std::string productId;
    std::string purchaseId;  // empty until the finish page was shown for it
};

// The payments table (page side of the shop) and the cancel reports.
class PaymentTable {
public:
    explicit PaymentTable(Connection& connection) : connection_(connection) {}

    // Writes the payment's row unless it has one.
    void Record(std::string_view paymentId, std::string_view viewerId, std::string_view productId, platform::Ticks at);
    std::optional<Payment> Find(std::string_view paymentId);
    void Finish(std::string_view paymentId, std::string_view purchaseId);
    void RecordCancel(std::string_view ticketId, std::string_view reason, platform::Ticks at);

private:
    Connection& connection_;
};

}  // namespace game_server
