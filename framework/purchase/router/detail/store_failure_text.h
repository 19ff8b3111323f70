#pragma once

#include <string_view>

#include "platform/store/store_reasons.h"

namespace VelderFramework::detail {

// What a store purchase failure means, in the words the routers report; empty
// for a reason the store did not name.
std::string_view StorePurchaseFailureText(platform::store::PurchaseFailureReason reason);

// The initialisation failures the routers know: their reason texts; empty otherwise.
std::string_view StoreInitializeFailureText(platform::store::InitializationFailureReason reason);

}  // namespace VelderFramework::detail
