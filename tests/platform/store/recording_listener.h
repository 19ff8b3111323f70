/*
 * Gives store tests a listener that keeps what it is told, so a test can pump first and inspect
 * afterwards.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/store_listener.h"

namespace store_testing {

using namespace platform::store;

// Records every call the store makes and answers ProcessPurchase as told.
class RecordingListener final : public IStoreListener {
public:
    struct Failure {
        // Empty when the refused request named no product.
        std::optional<Product> product;
        PurchaseFailureReason reason;
    };

    void OnInitializeFailed(InitializationFailureReason reason) override { initializeFailures.push_back(reason); }
    PurchaseProcessingResult ProcessPurchase(const PurchaseEventArgs& e) override {
        // Stores a copy, so later changes to the store's product do not alter the record.
        processed.push_back(e.purchasedProduct);
        return answer;
    }
    void OnPurchaseFailed(const std::optional<Product>& product, PurchaseFailureReason reason) override {
        failures.push_back({product, reason});
    }
    void OnInitialized(std::shared_ptr<IStoreController> c, IExtensionProvider&) override {
        controller = std::move(c);
        ++initializedCount;
    }

    // Read at each delivery; with this default, transactions stay unconfirmed until a test
    // confirms them.
    PurchaseProcessingResult answer = PurchaseProcessingResult::Pending;
    // Null until initialisation succeeds, and shared, so it can outlive the store.
    std::shared_ptr<IStoreController> controller;
    int initializedCount = 0;
    std::vector<InitializationFailureReason> initializeFailures;
    std::vector<Product> processed;
    std::vector<Failure> failures;
};

}  // namespace store_testing
