/*
 * Formats a failure as one log fragment, ending in "httpErrorCode:-1" when there is no status.
 */
#include "shell/purchase/purchase_error_codes.h"

namespace mirlo {

std::string PurchaseErrorCodes::ToString() const {
    return "purchaseErrorCode:" + purchaseErrorCode + " httpErrorCode:" + std::to_string(httpErrorCode);
}

}  // namespace mirlo
