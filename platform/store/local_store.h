#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_export.h"
#include "platform/store/local_store_backend.h"
#include "platform/store/purchasing_service.h"
#include "platform/store/store_settings.h"
#include "platform/store/store_transaction.h"

namespace platform::store {

namespace detail {
class LocalStoreCore;
}

// The in-app purchase service of this platform: a store that runs on the
// device and keeps a real store's promises.
//
// Model. The store keeps its Ed25519 key pair and its transactions in its own
// directory (StoreSettings). Every call of the app returns at once; what the
// store has to say arrives later through the listener of the initialisation
// concerned, when the app's main loop calls Pump() (StoreUpdater does this
// once per frame). A purchase gets its transaction id when it starts and
// resolves at the next pump as the backend scripts it. A completed purchase
// is written to disk, with its signed receipt, before the listener hears of
// it, and stays pending until the listener answers Complete or the app
// confirms it; every initialisation delivers all pending transactions again,
// so a paid purchase survives any crash. Only one purchase is open at a time.
//
// Each Initialize makes a new initialisation with its own controller; an
// older one keeps working while its listener is held elsewhere or a purchase
// of its own is still running, and then is let go. Transactions that do not
// belong to a running purchase (completed later, in the background, or left
// pending) go to the newest initialisation.
//
// Main thread only.
class VELDER_PLATFORM_EXPORT LocalStore final : public IPurchasingService {
public:
    explicit LocalStore(StoreSettings settings, LocalStoreBackend backend = {});
    ~LocalStore() override;
    LocalStore(const LocalStore&) = delete;
    LocalStore& operator=(const LocalStore&) = delete;

    void Initialize(std::shared_ptr<IStoreListener> listener, const ConfigurationBuilder& builder) override;

    // Delivers what the store has to say since the last pump; what the
    // listeners cause meanwhile waits for the next pump.
    void Pump();

    // The scripted far side: catalogue and outcomes of what comes next.
    LocalStoreBackend& Backend();

    // A purchase completed outside the app (another device, a deferred
    // payment the store settled): pending at once, delivered at the next pump
    // to the newest initialisation. Returns its transaction id (empty when
    // the store cannot sign).
    std::string AddBackgroundTransaction(const std::string& storeSpecificId, const std::string& payload = {});
    // Completes every purchase that waits to complete later; they are
    // delivered at the next pump. Returns how many.
    std::size_t CompleteDeferred();

    // The store's public key, as the receipt validator and the game server use it.
    std::optional<std::string> PublicKeyPem() const;
    const StoreSettings& Settings() const;
    // Every transaction the store remembers, oldest first.
    std::vector<StoreTransaction> Transactions() const;
    std::optional<StoreTransaction> Transaction(const std::string& transactionId) const;

private:
    std::shared_ptr<detail::LocalStoreCore> core_;
};

}  // namespace platform::store
