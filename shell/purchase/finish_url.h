#pragma once

#include <optional>
#include <string>

namespace mirlo {

// The page a finished purchase goes to, relative to the base URL: the finish
// URL with "pcsid", "pid" and "payment_id" appended by the query joining
// rule, then "opensocial_viewer_id" (empty when absent) unless the URL
// already names one anywhere. Values are appended as they are.
std::string PurchaseFinishPath(const std::string& finishUrl, const std::string& purchaseId,
                               const std::string& productId, const std::string& paymentId,
                               const std::optional<std::string>& viewerId);

}  // namespace mirlo
