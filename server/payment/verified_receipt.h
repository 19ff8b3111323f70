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
    std::string store;             // the store that sold it
    std::string bundleIdentifier;  // the app it was sold in
};

// The store and app a receipt must name to be believed: a receipt signed by
// the right key but made for another app or by another store is refused.
struct ReceiptOrigin {
    std::string store = "GooglePlay";
    std::string bundleIdentifier = "velder.mirlo";
};

// Checks a receipt's signature with the store's public key; absent when the
// receipt is malformed or its signature does not hold.
using ReceiptVerifier = std::function<std::optional<VerifiedReceipt>(std::string_view receipt)>;

}  // namespace game_server
