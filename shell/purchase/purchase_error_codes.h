#pragma once

#include <string>

namespace mirlo {

// What a failed purchase reports beside its reason: the purchase router's
// error (by its enumerator's name) and the HTTP status code (-1 where there
// is none).
struct PurchaseErrorCodes {
    std::string purchaseErrorCode;
    int httpErrorCode = -1;

    // "purchaseErrorCode:<name> httpErrorCode:<code>", the form the failure log line shows.
    std::string ToString() const;
    bool operator==(const PurchaseErrorCodes&) const = default;
};

}  // namespace mirlo
