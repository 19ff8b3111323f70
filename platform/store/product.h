#pragma once

#include <string>

#include "platform/platform_export.h"
#include "platform/store/product_definition.h"

namespace platform::store {

// A product of an initialised store. In the controller's collection it is
// the live entry (its transaction id is that of the latest purchase started
// through the controller); in a purchase event it is a snapshot of the
// delivered transaction, with that transaction's id and signed receipt.
struct VELDER_PLATFORM_EXPORT Product {
    ProductDefinition definition;
    bool availableToPurchase = false;
    std::string transactionID;
    std::string receipt;  // signed receipt text; empty until a purchase completed

    bool HasReceipt() const { return !receipt.empty(); }
};

}  // namespace platform::store
