/*
 * Wraps a purchasing service so that calls in both directions are written as lines. Initialize
 * gives the store a wrapped listener; when the store is ready, that listener gives the app a
 * wrapped controller, so purchases and confirmations are seen as well. The wrappers share one
 * writer, and a call is written before it is passed on, so its line stands ahead of whatever the
 * call sets off.
 */
#include "apps/script/store_observer.h"

#include "apps/script/effect_lines.h"
#include "platform/store/store_controller.h"
#include "platform/store/store_listener.h"

namespace mirlo_script {

namespace {

using namespace platform::store;
using WriterRef = std::shared_ptr<const StoreObserver::Writer>;

class ObservedController final : public IStoreController {
public:
    ObservedController(std::shared_ptr<IStoreController> inner, WriterRef write)
        : inner_(std::move(inner)), write_(std::move(write)) {}

    const ProductCollection& Products() const override { return inner_->Products(); }

    // A null product is written as "-" and still passed on, so the wrapped controller decides what
    // becomes of it.
    void InitiatePurchase(const std::shared_ptr<Product>& product, const std::string& payload) override {
        (*write_)(StorePurchaseLine(product ? product->definition.id : "-"));
        inner_->InitiatePurchase(product, payload);
    }

    void ConfirmPendingPurchase(const Product& product) override {
        (*write_)(StoreConfirmedLine(product.definition.id, product.transactionID));
        inner_->ConfirmPendingPurchase(product);
    }

private:
    std::shared_ptr<IStoreController> inner_;
    WriterRef write_;
};

class ObservedListener final : public IStoreListener {
public:
    ObservedListener(std::shared_ptr<IStoreListener> inner, WriterRef write)
        : inner_(std::move(inner)), write_(std::move(write)) {}

    void OnInitializeFailed(InitializationFailureReason reason) override {
        (*write_)(StoreInitializeFailedLine(reason));
        inner_->OnInitializeFailed(reason);
    }

    PurchaseProcessingResult ProcessPurchase(const PurchaseEventArgs& e) override {
        const auto& product = e.purchasedProduct;
        (*write_)(StoreCompletedLine(product.definition.id, product.transactionID));
        // The answer exists only once the app's listener returns, so one purchase gives two lines,
        // and a confirmation made inside this call is written between them.
        const auto result = inner_->ProcessPurchase(e);
        (*write_)(StoreAnsweredLine(product.transactionID, result));
        return result;
    }

    void OnPurchaseFailed(const std::optional<Product>& product, PurchaseFailureReason reason) override {
        (*write_)(StoreFailedLine(product ? std::optional<std::string>(product->definition.id) : std::nullopt, reason));
        inner_->OnPurchaseFailed(product, reason);
    }

    void OnInitialized(std::shared_ptr<IStoreController> controller, IExtensionProvider& extensions) override {
        std::vector<std::string> available;
        for (const auto& product : controller->Products().All())
            if (product && product->availableToPurchase) available.push_back(product->definition.id);
        (*write_)(StoreInitializedLine(available));
        inner_->OnInitialized(std::make_shared<ObservedController>(std::move(controller), write_), extensions);
    }

private:
    std::shared_ptr<IStoreListener> inner_;
    WriterRef write_;
};

}  // namespace

// The writer sits in shared storage, so a listener or controller that is still held can write
// after this observer is gone.
StoreObserver::StoreObserver(IPurchasingService& store, Writer write)
    : store_(&store), write_(std::make_shared<const Writer>(std::move(write))) {}

void StoreObserver::Initialize(std::shared_ptr<IStoreListener> listener, const ConfigurationBuilder& builder) {
    // A null listener stays null: the wrapper calls its inner listener without a check.
    store_->Initialize(listener ? std::make_shared<ObservedListener>(std::move(listener), write_) : nullptr, builder);
}

}  // namespace mirlo_script
