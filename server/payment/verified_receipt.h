#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace game_server {

// What a store receipt says once its signature has been checked.
struct VerifiedReceipt {
    std::string transactionId;
    std::string platformProductId;
    std::string payload;  // what the purchase was started with: the ticket id
};

// Checks a receipt's signature with the store's public key; absent when the
// receipt is malformed or its signature does not hold.
using ReceiptVerifier = std::function<std::optional<VerifiedReceipt>(std::string_view receipt)>;

}  // namespace game_server
