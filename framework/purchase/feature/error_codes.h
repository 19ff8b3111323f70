#pragma once

#include <string>

#include "framework/framework_export.h"
#include "framework/purchase/router/purchase_router.h"

namespace VelderFramework {

// What a purchase failure callback learns beside the reason and the status:
// the router's error, and its HTTP code (-1 where the router has none).
struct VELDER_FRAMEWORK_EXPORT ErrorCodes {
    PurchaseRouter::PurchaseError purchaseErrorCode = PurchaseRouter::PurchaseError::UnknownError;
    int httpErrorCode = -1;

    ErrorCodes(PurchaseRouter::PurchaseError purchaseErrorCode_, int httpErrorCode_)
        : purchaseErrorCode(purchaseErrorCode_), httpErrorCode(httpErrorCode_) {}
    bool operator==(const ErrorCodes&) const = default;
};

}  // namespace VelderFramework
