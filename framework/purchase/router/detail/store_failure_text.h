#pragma once

#include <string_view>

#include "platform/store/store_reasons.h"

namespace VelderFramework::detail {

// What a store purchase failure means, in the words the routers report; empty
// for a reason the store did not name.
std::string_view StorePurchaseFailureText(platform::store::PurchaseFailureReason reason);

// Both routers list the store's purchase failures in the store's own order,
// from their first store error on: a named reason maps to that error plus its
// value, any other to `unknown`.
template <class Error>
Error MapStorePurchaseFailure(platform::store::PurchaseFailureReason reason, Error firstStoreError, Error unknown) {
    const int value = static_cast<int>(reason);
    const int last = static_cast<int>(platform::store::PurchaseFailureReason::Unknown);
    if (value < 0 || value > last) return unknown;
    return static_cast<Error>(static_cast<int>(firstStoreError) + value);
}

// The initialisation failures the routers know: their reason texts; empty otherwise.
std::string_view StoreInitializeFailureText(platform::store::InitializationFailureReason reason);

}  // namespace VelderFramework::detail
