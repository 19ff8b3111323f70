/*
 * Builds the finish path in two joins, so the second sees what the first added.
 */
#include "shell/purchase/finish_url.h"

#include "shell/bridge/query_join.h"

namespace mirlo {

std::string PurchaseFinishPath(const std::string& finishUrl, const std::string& purchaseId,
                               const std::string& productId, const std::string& paymentId,
                               const std::optional<std::string>& viewerId) {
    std::string path = AppendQueryParameter(finishUrl, "pcsid=" + purchaseId + "&pid=" + productId +
                                                           "&payment_id=" + paymentId);
    // The check runs on the joined path, so an id named by the finish URL wins; otherwise the
    // parameter is added even with an empty value.
    if (path.find("opensocial_viewer_id=") == std::string::npos)
        path = AppendQueryParameter(std::move(path), "opensocial_viewer_id=" + viewerId.value_or(""));
    return path;
}

}  // namespace mirlo
