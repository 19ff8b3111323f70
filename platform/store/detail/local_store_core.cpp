/*
 * Runs the local store, turning initialisations and purchases into journalled transactions and
 * listener callbacks. Requests queue events that Pump runs later, so listeners are not called from
 * inside Initialize or InitiatePurchase. Each initialisation is a session, which counts as
 * initialised once it has a controller. A purchase waits in open_ until resolveOpenPurchase signs
 * and journals it; deliverCompleted then picks the session and deliverTo calls its listener.
 * finish or ConfirmPendingPurchase closes the transaction.
 */
#include "platform/store/detail/local_store_core.h"

#include <algorithm>

#include "platform/device/guid.h"
#include "platform/log/log.h"
#include "platform/store/detail/local_store_controller.h"
#include "platform/text/utf8_check.h"
#include "platform/store/store_keys.h"

namespace platform::store::detail {

namespace {

using Availability = LocalStoreBackend::Availability;
using Completion = LocalStoreBackend::PurchaseOutcome::Completion;

// The local store offers no store-specific extensions.
class NoExtensions final : public IExtensionProvider {};

}  // namespace

// settings_ must stay declared before keys_ and journal_, since both are built from
// settings_.directory and members initialise in declaration order. Missing keys do not stop
// construction; initialize reports them.
LocalStoreCore::LocalStoreCore(StoreSettings settings, LocalStoreBackend backend)
    : settings_(std::move(settings)),
      backend_(std::move(backend)),
      keys_(StoreKeys::LoadOrCreate(settings_.directory)),
      journal_(settings_.directory / "transactions.json") {}

std::optional<std::string> LocalStoreCore::PublicKeyPem() const {
    if (!keys_) return std::nullopt;
    return keys_->publicKeyPem;
}

void LocalStoreCore::Initialize(std::shared_ptr<IStoreListener> listener, const ConfigurationBuilder& builder) {
    if (!listener) {
        Log::Warning("store: initialisation without a listener ignored");
        return;
    }
    const int sessionId = ++latestSessionId_;
    // The products are copied, so later changes to the builder do not reach this session. The
    // controller stays null until initialize succeeds.
    sessions_[sessionId] = Session{std::move(listener), builder.Products(), nullptr};
    post([this, sessionId] { initialize(sessionId); });
}

void LocalStoreCore::Pump() {
    // A callback may drop the last outside reference to the store; this one keeps the core alive
    // until Pump returns.
    const auto keepAlive = shared_from_this();
    // The queue is emptied before the batch runs, so events posted by callbacks wait for the next
    // Pump. A purchase started inside OnInitialized, for example, is resolved one Pump later.
    auto batch = std::move(events_);
    events_.clear();
    for (auto& event : batch) event();
    prune();
}

void LocalStoreCore::initialize(int sessionId) {
    const auto it = sessions_.find(sessionId);
    // prune can drop a session before its event runs, when a newer Initialize has replaced it and
    // nobody else holds its listener.
    if (it == sessions_.end()) return;
    if (!keys_) {
        Log::Error("store: no usable key pair, purchasing is unavailable");
        failInitialization(sessionId, InitializationFailureReason::PurchasingUnavailable);
        return;
    }
    const auto outcome = backend_.TakeInitialization();
    if (outcome.failure) {
        failInitialization(sessionId, *outcome.failure);
        return;
    }
    std::vector<std::shared_ptr<Product>> products;
    bool anyKnown = false;
    for (const auto& configured : it->second.configured) {
        const std::string storeId = storeSpecificIdOf(configured);
        const auto availability = backend_.Find(storeId);
        // One product known to the backend is enough, even if it is not available. Of three
        // configured products with one known, all three reach the listener and the unknown two are
        // marked unavailable; with nothing configured, the initialisation fails.
        anyKnown = anyKnown || availability.has_value();
        auto product = std::make_shared<Product>();
        product->definition = ProductDefinition{configured.id, storeId, configured.type};
        product->availableToPurchase = availability == Availability::Available;
        products.push_back(std::move(product));
    }
    if (!anyKnown) {
        failInitialization(sessionId, InitializationFailureReason::NoProductsAvailable);
        return;
    }
    auto controller =
        std::make_shared<LocalStoreController>(weak_from_this(), sessionId, ProductCollection(std::move(products)));
    // Set before OnInitialized, because initializedSession goes by the controller and the listener
    // may start a purchase from within that callback.
    it->second.controller = controller;
    const auto listener = it->second.listener;
    NoExtensions extensions;
    listener->OnInitialized(controller, extensions);

    // What was paid for but never finished comes again, oldest first.
    std::vector<std::string> pending;
    // Ids are collected first because delivering can finish a transaction and so change the
    // journal during the walk.
    for (const auto& transaction : journal_.All())
        if (transaction.state == StoreTransaction::State::Pending) pending.push_back(transaction.transactionId);
    for (const auto& transactionId : pending) deliverTo(sessionId, transactionId);
}

void LocalStoreCore::failInitialization(int sessionId, InitializationFailureReason reason) {
    const auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) return;
    // The listener is copied and the session erased before the callback, so a listener that calls
    // Initialize again from there finds the failed session already gone.
    const auto listener = it->second.listener;
    sessions_.erase(it);
    listener->OnInitializeFailed(reason);
}

void LocalStoreCore::InitiatePurchase(int sessionId, const std::shared_ptr<Product>& product,
                                      const std::string& payload) {
    Session* session = initializedSession(sessionId);
    if (!session) {
        Log::Warning("store: purchase on an initialisation that is gone");
        return;
    }
    if (!product) {
        postFailure(session->listener, std::nullopt, PurchaseFailureReason::ProductUnavailable);
        return;
    }
    // The purchase has its transaction id from the start, so whatever the
    // store says about it later names the same transaction.
    product->transactionID = NewGuid();
    product->receipt.clear();
    // Failures and the journal entry use this copy, so later changes to the caller's object do not
    // affect them.
    const Product snapshot = *product;
    // These texts end up in the receipt and in the journal's JSON, where malformed bytes would be
    // replaced on writing and no longer match what was passed in.
    if (!IsUtf8(payload) || !IsUtf8(product->definition.id) || !IsUtf8(product->definition.storeSpecificId)) {
        Log::Warning("store: purchase refused, its payload or product id is not UTF-8 text");
        postFailure(session->listener, snapshot, PurchaseFailureReason::Unknown);
        return;
    }
    // One purchase may be open at a time for the whole store, not one per session.
    if (open_) {
        postFailure(session->listener, snapshot, PurchaseFailureReason::ExistingPurchasePending);
        return;
    }
    if (!product->availableToPurchase ||
        backend_.Find(product->definition.storeSpecificId) != Availability::Available) {
        postFailure(session->listener, snapshot, PurchaseFailureReason::ProductUnavailable);
        return;
    }
    // TakePurchase is reached only after every refusal above, so a refused attempt takes no
    // outcome from the backend. The product is held weakly, so an open purchase does not keep it
    // alive.
    open_ = OpenPurchase{snapshot.transactionID, sessionId, product, snapshot, payload, backend_.TakePurchase()};
    post([this] { resolveOpenPurchase(); });
}

void LocalStoreCore::postFailure(std::shared_ptr<IStoreListener> listener, std::optional<Product> product,
                                 PurchaseFailureReason reason) {
    post([listener = std::move(listener), product = std::move(product), reason] {
        listener->OnPurchaseFailed(product, reason);
    });
}

void LocalStoreCore::resolveOpenPurchase() {
    if (!open_) return;
    // Moved out and cleared before any callback, so the listener can start its next purchase from
    // inside OnPurchaseFailed.
    OpenPurchase purchase = std::move(*open_);
    open_.reset();
    const auto& outcome = purchase.outcome;
    const auto& snapshot = purchase.snapshot;

    // Failure and completion are independent: a purchase can be reported as failed and still
    // complete below.
    if (outcome.failure) {
        if (Session* session = initializedSession(purchase.sessionId)) {
            const auto listener = session->listener;
            listener->OnPurchaseFailed(snapshot, *outcome.failure);
        }
    }
    // Never leaves no journal entry, so nothing is delivered later.
    if (outcome.completion == Completion::Never) return;

    auto transaction = completedTransaction(purchase.transactionId, snapshot.definition.id,
                                            snapshot.definition.storeSpecificId, purchase.payload);
    if (!transaction) return;  // logged; nothing was charged
    // A deferred transaction is journalled without its receipt; CompleteDeferred signs a new one.
    if (outcome.completion == Completion::Later) {
        transaction->state = StoreTransaction::State::Deferred;
        transaction->receipt.clear();
    }
    // On disk before anyone hears of it: from here on the purchase survives a crash.
    journal_.Put(*transaction);

    switch (outcome.completion) {
    case Completion::Now:
        // The caller may have released the product, or begun another attempt that gave it a new
        // transaction id. In either case its receipt is left alone.
        if (auto product = purchase.product.lock(); product && product->transactionID == transaction->transactionId)
            product->receipt = transaction->receipt;
        // Recorded before either delivery path, because deliverCompleted looks the session up here
        // and then removes the entry.
        origins_[transaction->transactionId] = purchase.sessionId;
        // After a reported failure the completion waits for the next Pump, so the two callbacks
        // come in separate pumps.
        if (outcome.failure)
            post([this, id = transaction->transactionId] { deliverCompleted(id); });
        else
            deliverCompleted(transaction->transactionId);
        break;
    // The entry also keeps prune from dropping the session until the deferred transaction is
    // delivered.
    case Completion::Later: origins_[transaction->transactionId] = purchase.sessionId; break;
    // InBackground stays Pending in the journal with no delivery now; the next successful
    // initialisation brings it.
    case Completion::InBackground:
    case Completion::Never: break;
    }
}

// Builds a Pending transaction with a signed receipt and zero confirmations but does not store it;
// callers do that with Put. Without keys or a signature the result is empty and the journal stays
// as it was.
std::optional<StoreTransaction> LocalStoreCore::completedTransaction(const std::string& transactionId,
                                                                     const std::string& productId,
                                                                     const std::string& storeSpecificId,
                                                                     const std::string& payload) {
    if (!keys_) {
        Log::Error("store: no key pair to sign the receipt of " + transactionId);
        return std::nullopt;
    }
    const Receipt receipt{settings_.storeName, productId, storeSpecificId,
                          transactionId,       payload,   settings_.bundleIdentifier};
    auto text = SignReceipt(receipt, keys_->privateKeyPem);
    if (!text) {
        Log::Error("store: cannot sign the receipt of " + transactionId);
        return std::nullopt;
    }
    return StoreTransaction{
        transactionId, productId, storeSpecificId, payload, std::move(*text), StoreTransaction::State::Pending, 0};
}

void LocalStoreCore::deliverCompleted(const std::string& transactionId) {
    // The newest session is the fallback. With sessions 1 and 2 initialised, a purchase started by
    // 1 goes to 1, while a background transaction goes to 2. origins_ is not saved, so
    // transactions deferred in an earlier run also go to the newest.
    int target = latestSessionId_;
    if (const auto origin = origins_.find(transactionId); origin != origins_.end()) {
        if (initializedSession(origin->second)) target = origin->second;
        origins_.erase(origin);
    }
    // No initialisation listening: it waits on disk for the next one.
    if (initializedSession(target)) deliverTo(target, transactionId);
}

void LocalStoreCore::deliverTo(int sessionId, const std::string& transactionId) {
    Session* session = initializedSession(sessionId);
    const StoreTransaction* transaction = journal_.Find(transactionId);
    // The state is checked again because a transaction can be due twice, from initialize and from
    // a posted event. If the first delivery finished it, the second stops here.
    if (!session || !transaction || transaction->state != StoreTransaction::State::Pending) return;
    const PurchaseEventArgs event{snapshotFor(*session, *transaction)};
    const auto listener = session->listener;
    // Any result but Complete leaves the transaction Pending until it is confirmed, and a later
    // initialisation delivers it again. finish looks it up afresh, since the callback may already
    // have confirmed it.
    if (listener->ProcessPurchase(event) == PurchaseProcessingResult::Complete) finish(transactionId);
}

void LocalStoreCore::finish(const std::string& transactionId) {
    const StoreTransaction* transaction = journal_.Find(transactionId);
    if (!transaction || transaction->state != StoreTransaction::State::Pending) return;
    // Changed as a copy and handed to Put, which also writes the file; editing the entry in place
    // would change memory only.
    StoreTransaction finished = *transaction;
    finished.state = StoreTransaction::State::Finished;
    journal_.Put(std::move(finished));
}

void LocalStoreCore::ConfirmPendingPurchase(const Product& product) {
    const StoreTransaction* transaction = journal_.Find(product.transactionID);
    // Finished transactions that the journal has trimmed from its history count as unknown here
    // too.
    if (!transaction) {
        Log::Warning("store: confirmation of an unknown transaction ignored: " + product.transactionID);
        return;
    }
    StoreTransaction updated = *transaction;
    // Counts every confirmation of a known transaction, useful or not. One finished by returning
    // Complete has 0; a later confirmation logs a warning and makes it 1.
    ++updated.confirmations;
    switch (updated.state) {
    case StoreTransaction::State::Pending: updated.state = StoreTransaction::State::Finished; break;
    case StoreTransaction::State::Finished:
        Log::Warning("store: transaction already finished: " + updated.transactionId);
        break;
    case StoreTransaction::State::Deferred:
        Log::Warning("store: confirmation of a transaction that has not completed ignored: " + updated.transactionId);
        break;
    }
    journal_.Put(std::move(updated));
}

std::string LocalStoreCore::AddBackgroundTransaction(const std::string& storeSpecificId, const std::string& payload) {
    // Translates the store's id back to the app's id through the newest session; an id that was
    // not configured there serves as both.
    std::string productId = storeSpecificId;
    if (const auto it = sessions_.find(latestSessionId_); it != sessions_.end()) {
        for (const auto& configured : it->second.configured)
            if (storeSpecificIdOf(configured) == storeSpecificId) productId = configured.id;
    }
    if (!IsUtf8(storeSpecificId) || !IsUtf8(payload)) {
        Log::Warning("store: background transaction refused, its ids are not UTF-8 text");
        return {};
    }
    auto transaction = completedTransaction(NewGuid(), productId, storeSpecificId, payload);
    // The empty id tells the caller that no transaction was recorded.
    if (!transaction) return {};
    const std::string id = transaction->transactionId;
    journal_.Put(std::move(*transaction));
    post([this, id] { deliverCompleted(id); });
    return id;
}

std::size_t LocalStoreCore::CompleteDeferred() {
    std::vector<StoreTransaction> deferred;
    for (const auto& transaction : journal_.All())
        if (transaction.state == StoreTransaction::State::Deferred) deferred.push_back(transaction);
    std::size_t completed = 0;
    for (const auto& waiting : deferred) {
        // The new record keeps the old transaction id, so Put replaces the Deferred entry with a
        // Pending one. If signing fails, the entry stays Deferred for a later call and is not
        // counted.
        auto transaction =
            completedTransaction(waiting.transactionId, waiting.productId, waiting.storeSpecificId, waiting.payload);
        if (!transaction) continue;
        journal_.Put(*transaction);
        post([this, id = transaction->transactionId] { deliverCompleted(id); });
        ++completed;
    }
    return completed;
}

std::string LocalStoreCore::storeSpecificIdOf(const ConfigurationBuilder::ConfiguredProduct& configured) const {
    const auto it = configured.storeIds.find(settings_.storeName);
    return it == configured.storeIds.end() ? configured.id : it->second;
}

Product LocalStoreCore::snapshotFor(const Session& session, const StoreTransaction& transaction) const {
    Product product;
    // The journal stores no product type, so Consumable is used unless the session's own products
    // include this store id.
    product.definition = ProductDefinition{transaction.productId, transaction.storeSpecificId, ProductType::Consumable};
    if (session.controller) {
        if (auto live = session.controller->Products().WithStoreSpecificID(transaction.storeSpecificId)) {
            product.definition = live->definition;
            product.availableToPurchase = live->availableToPurchase;
        }
    }
    product.transactionID = transaction.transactionId;
    product.receipt = transaction.receipt;
    return product;
}

// Null for an unknown session and for one still waiting to initialise. The pointer stays valid
// until that session is erased; adding others does not move it.
LocalStoreCore::Session* LocalStoreCore::initializedSession(int sessionId) {
    const auto it = sessions_.find(sessionId);
    if (it == sessions_.end() || !it->second.controller) return nullptr;
    return &it->second;
}

void LocalStoreCore::prune() {
    // An initialisation stays while it is the newest one, while anyone but
    // the store still holds its listener (it may still start a purchase), or
    // while a purchase of its own may still report to it. Dropping the rest
    // releases listeners that nobody else wants.
    std::erase_if(sessions_, [this](const auto& entry) {
        const int id = entry.first;
        // The session's own pointer accounts for a count of 1. A posted failure event also holds
        // the listener, so it keeps the session too.
        if (id == latestSessionId_ || entry.second.listener.use_count() > 1) return false;
        if (open_ && open_->sessionId == id) return false;
        return std::none_of(origins_.begin(), origins_.end(), [id](const auto& o) { return o.second == id; });
    });
}

}  // namespace platform::store::detail
