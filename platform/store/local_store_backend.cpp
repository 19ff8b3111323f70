/*
 * Answers from a scripted catalogue and two first-in, first-out queues, with a default for
 * whatever is not scripted.
 */
#include "platform/store/local_store_backend.h"

namespace platform::store {

void LocalStoreBackend::SetProduct(const std::string& storeSpecificId, Availability availability) {
    // The first entry switches the catalogue on: after setting only "a", Find("b") changes from
    // Available to absent.
    if (!catalog_) catalog_.emplace();
    (*catalog_)[storeSpecificId] = availability;
}

std::optional<LocalStoreBackend::Availability> LocalStoreBackend::Find(const std::string& storeSpecificId) const {
    if (!catalog_) return Availability::Available;
    const auto it = catalog_->find(storeSpecificId);
    if (it == catalog_->end()) return std::nullopt;
    return it->second;
}

LocalStoreBackend::InitializationOutcome LocalStoreBackend::TakeInitialization() {
    if (initializations_.empty()) return InitializationOutcome::Succeed();
    // Copied before pop_front, which destroys the front element and would leave a reference
    // dangling.
    const auto outcome = initializations_.front();
    initializations_.pop_front();
    return outcome;
}

LocalStoreBackend::PurchaseOutcome LocalStoreBackend::TakePurchase() {
    if (purchases_.empty()) return PurchaseOutcome::Complete();
    const auto outcome = purchases_.front();
    purchases_.pop_front();
    return outcome;
}

}  // namespace platform::store
