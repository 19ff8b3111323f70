#pragma once

#include <optional>
#include <string>

#include "framework/framework_export.h"
#include "framework/purchase/product/product_info.h"

namespace VelderFramework {

// The purchase protocol's endpoints, connection-id prefixes and limits.
class VELDER_FRAMEWORK_EXPORT PurchaseSettings {
public:
    static constexpr const char* PURCHASE_URL_READY = "payment/na_purchase_ready.php";
    static constexpr const char* PURCHASE_CONNECTIONID_READY_PREFIX = "purchase_ready_";
    static constexpr const char* PURCHASE_URL_TICKET = "payment/na_purchase_ticket.php";
    static constexpr const char* PURCHASE_CONNECTIONID_TICKET_PREFIX = "purchase_start_";
    static constexpr const char* PURCHASE_URL_PURCHASE = "payment/na_purchase.php";
    static constexpr const char* PURCHASE_CONNECTIONID_PURCHASE_PREFIX = "purchase_succeeded_";
    static constexpr const char* PURCHASE_URL_PAID = "payment/na_purchase_paid.php";
    static constexpr const char* PURCHASE_CONNECTIONID_PAID_PREFIX = "purchase_paid_";
    static constexpr const char* PURCHASE_URL_CANCEL = "payment/na_purchase_cancel.php";
    static constexpr const char* PURCHASE_CONNECTIONID_CANCEL_PREFIX = "purchase_cancelled_";

    static constexpr double TIMEOUT_SEC = 10.0;
    static constexpr int PEADY_MAX_RETRY_COUNT = 3;
    // Re-sends of a receipt after its first send failed.
    static constexpr int PURCHASED_MAX_RETRY_COUNT = 3;

    // Written by the game shell; the purchase protocol itself does not read it.
    static inline std::optional<std::string> viewerId;

    // A fixed list kept for reference; the list in use always comes from the game server.
    static const ProductInfos& IMMUTABLE_PURCHASE_ITEM_INFOS();
};

}  // namespace VelderFramework
