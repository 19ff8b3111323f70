#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/configuration_builder.h"
#include "platform/store/detail/transaction_journal.h"
#include "platform/store/local_store_backend.h"
#include "platform/store/receipt.h"
#include "platform/store/store_listener.h"
#include "platform/store/store_settings.h"

namespace platform::store::detail {

class LocalStoreController;

// The working part of LocalStore (see there for the model). Shared so that
// controllers can refer to it weakly; main thread only.
class LocalStoreCore : public std::enable_shared_from_this<LocalStoreCore> {
public:
    LocalStoreCore(StoreSettings settings, LocalStoreBackend backend);

    void Initialize(std::shared_ptr<IStoreListener> listener, const ConfigurationBuilder& builder);
    void Pump();

    void InitiatePurchase(int sessionId, const std::shared_ptr<Product>& product, const std::string& payload);
    void ConfirmPendingPurchase(const Product& product);

    std::string AddBackgroundTransaction(const std::string& storeSpecificId, const std::string& payload);
    std::size_t CompleteDeferred();

    LocalStoreBackend& Backend() { return backend_; }
    const StoreSettings& Settings() const { return settings_; }
    std::vector<StoreTransaction> Transactions() const { return journal_.All(); }
    std::optional<std::string> PublicKeyPem() const;

private:
    // One initialisation: its listener and what it configured.
    struct Session {
        std::shared_ptr<IStoreListener> listener;
        std::vector<ConfigurationBuilder::ConfiguredProduct> configured;
        std::shared_ptr<LocalStoreController> controller;  // set once initialised
    };
    // The purchase the store is busy with; it resolves at the next pump.
    struct OpenPurchase {
        std::string transactionId;
        int sessionId = 0;
        std::weak_ptr<Product> product;
        Product snapshot;
        std::string payload;
        LocalStoreBackend::PurchaseOutcome outcome;
    };

    void post(std::function<void()> event) { events_.push_back(std::move(event)); }
    void initialize(int sessionId);
    void failInitialization(int sessionId, InitializationFailureReason reason);
    void resolveOpenPurchase();
    void postFailure(std::shared_ptr<IStoreListener> listener, std::optional<Product> product,
                     PurchaseFailureReason reason);
    // A completed transaction to the purchase's own initialisation when it
    // still listens, else to the newest one; kept for the next otherwise.
    void deliverCompleted(const std::string& transactionId);
    void deliverTo(int sessionId, const std::string& transactionId);
    void finish(const std::string& transactionId);
    std::optional<StoreTransaction> completedTransaction(const std::string& transactionId, const std::string& productId,
                                                         const std::string& storeSpecificId,
                                                         const std::string& payload);
    std::string storeSpecificIdOf(const ConfigurationBuilder::ConfiguredProduct& configured) const;
    Product snapshotFor(const Session& session, const StoreTransaction& transaction) const;
    Session* initializedSession(int sessionId);
    void prune();

    StoreSettings settings_;
    LocalStoreBackend backend_;
    std::optional<StoreKeyPem> keys_;
    TransactionJournal journal_;
    std::map<int, Session> sessions_;
    int latestSessionId_ = 0;
    std::optional<OpenPurchase> open_;
    // Transactions whose completion is still to reach the initialisation that started them.
    std::map<std::string, int> origins_;
    std::vector<std::function<void()>> events_;
};

}  // namespace platform::store::detail
