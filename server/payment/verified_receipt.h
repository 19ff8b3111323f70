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

// The outcome of a receipt check: the receipt when it is believed; none when
// it is malformed or its signature does not hold, or when there was no store
// key to check it with at all (the server's own setup, not the receipt, is at
// fault then, and the answer says so).
struct ReceiptCheckOutcome {
    ReceiptCheckOutcome(std::optional<VerifiedReceipt> checked) : receipt(std::move(checked)) {}  // NOLINT: implicit
    static ReceiptCheckOutcome NoStoreKey() {
        ReceiptCheckOutcome outcome{std::nullopt};
        outcome.noStoreKey = true;
        return outcome;
    }

    std::optional<VerifiedReceipt> receipt;
    bool noStoreKey = false;
};

// Checks a receipt's signature with the store's public key.
using ReceiptVerifier = std::function<ReceiptCheckOutcome(std::string_view receipt)>;

}  // namespace game_server
