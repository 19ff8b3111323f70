#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>

#include "platform/platform_export.h"
#include "platform/store/store_reasons.h"

namespace platform::store {

// What the local store's far side does: which products the store sells, how
// the next initialisations end and what the next purchases do. Tests and the
// demo script it so that every path of a purchase can be provoked at will.
// Unscripted initialisations succeed and unscripted purchases complete.
class VELDER_PLATFORM_EXPORT LocalStoreBackend {
public:
    enum class Availability { Available, Unavailable };

    struct InitializationOutcome {
        std::optional<InitializationFailureReason> failure;  // absent: success

        static InitializationOutcome Succeed() { return {}; }
        static InitializationOutcome Fail(InitializationFailureReason reason) { return {reason}; }
    };

    struct PurchaseOutcome {
        enum class Completion {
            Now,           // completes: delivered through ProcessPurchase at the next pump
            Never,         // nothing is charged
            Later,         // waits until the store is told CompleteDeferred()
            InBackground,  // completes while the app is away: delivered after the next initialisation
        };
        std::optional<PurchaseFailureReason> failure;  // reported to the purchase first, when present
        Completion completion = Completion::Now;

        static PurchaseOutcome Complete() { return {std::nullopt, Completion::Now}; }
        static PurchaseOutcome Fail(PurchaseFailureReason reason) { return {reason, Completion::Never}; }
        // Reported as failed, yet charged: the same transaction completes one pump later.
        static PurchaseOutcome FailThenComplete(PurchaseFailureReason reason) { return {reason, Completion::Now}; }
        static PurchaseOutcome CompleteLater() { return {std::nullopt, Completion::Later}; }
        static PurchaseOutcome FailThenCompleteLater(PurchaseFailureReason reason) {
            return {reason, Completion::Later};
        }
        static PurchaseOutcome CompleteInBackground() { return {std::nullopt, Completion::InBackground}; }
    };

    // Without a catalogue the store sells every product the app configures.
    // With one, it knows only the products listed (by store-specific id).
    void SetProduct(const std::string& storeSpecificId, Availability availability);
    void ClearCatalog() { catalog_.reset(); }
    // Absent: the store does not know the product.
    std::optional<Availability> Find(const std::string& storeSpecificId) const;

    // Queued in order; each initialisation or purchase takes the next one.
    void ScriptInitialization(InitializationOutcome outcome) { initializations_.push_back(outcome); }
    void ScriptPurchase(PurchaseOutcome outcome) { purchases_.push_back(outcome); }

    InitializationOutcome TakeInitialization();
    PurchaseOutcome TakePurchase();

private:
    std::optional<std::map<std::string, Availability>> catalog_;
    std::deque<InitializationOutcome> initializations_;
    std::deque<PurchaseOutcome> purchases_;
};

}  // namespace platform::store
