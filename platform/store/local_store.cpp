/*
 * Forwards the public store interface to a core object held by shared pointer, so the header needs
 * only a forward declaration of it. Apart from the lookup of a single transaction, which searches
 * the list the core returns, the methods pass their arguments and results straight through.
 */
#include "platform/store/local_store.h"

#include <algorithm>

#include "platform/store/detail/local_store_core.h"

namespace platform::store {

LocalStore::LocalStore(StoreSettings settings, LocalStoreBackend backend)
    : core_(std::make_shared<detail::LocalStoreCore>(std::move(settings), std::move(backend))) {}

LocalStore::~LocalStore() = default;

void LocalStore::Initialize(std::shared_ptr<IStoreListener> listener, const ConfigurationBuilder& builder) {
    core_->Initialize(std::move(listener), builder);
}

void LocalStore::Pump() { core_->Pump(); }

LocalStoreBackend& LocalStore::Backend() { return core_->Backend(); }

std::string LocalStore::AddBackgroundTransaction(const std::string& storeSpecificId, const std::string& payload) {
    return core_->AddBackgroundTransaction(storeSpecificId, payload);
}

std::size_t LocalStore::CompleteDeferred() { return core_->CompleteDeferred(); }

std::optional<std::string> LocalStore::PublicKeyPem() const { return core_->PublicKeyPem(); }

const StoreSettings& LocalStore::Settings() const { return core_->Settings(); }

std::vector<StoreTransaction> LocalStore::Transactions() const { return core_->Transactions(); }

std::optional<StoreTransaction> LocalStore::Transaction(const std::string& transactionId) const {
    // Held in a local so that begin, end and the found iterator all belong to one vector that
    // outlives the search.
    const auto all = core_->Transactions();
    const auto it =
        std::find_if(all.begin(), all.end(), [&](const auto& t) { return t.transactionId == transactionId; });
    // An unknown id gives an absent result; a hit is returned as a copy, so changing it leaves the
    // store's own record alone.
    if (it == all.end()) return std::nullopt;
    return *it;
}

}  // namespace platform::store
