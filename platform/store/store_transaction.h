#pragma once

#include <string>
#include <string_view>

#include "platform/platform_export.h"

namespace platform::store {

// One transaction as the local store keeps it on disk.
struct VELDER_PLATFORM_EXPORT StoreTransaction {
    enum class State {
        Deferred,  // started, waiting to complete later (no money yet)
        Pending,   // completed and paid, not yet finished by the app: delivered again after each initialisation
        Finished,  // completed and finished (confirmed, or answered Complete)
    };

    std::string transactionId;
    std::string productId;        // the app's id at the time of purchase
    std::string storeSpecificId;  // the product's id in the store
    std::string payload;
    std::string receipt;  // signed receipt text; empty while Deferred
    State state = State::Pending;
    int confirmations = 0;  // ConfirmPendingPurchase calls for it, repeats included

    bool operator==(const StoreTransaction&) const = default;
};

VELDER_PLATFORM_EXPORT std::string_view ToString(StoreTransaction::State state);

}  // namespace platform::store
