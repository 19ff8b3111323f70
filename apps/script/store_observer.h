#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/store/purchasing_service.h"

namespace mirlo_script {

// The in-app purchase service as the app sees it, with every store event
// told as an effect line (docs/headless-driver.md, "Effect lines": the "store ..." lines):
// initialisation, purchases started, completed (and how the app answered),
// failed and confirmed. Everything is passed on unchanged to the store it
// wraps, which must outlive it. Main thread only, as the store is.
class StoreObserver final : public platform::store::IPurchasingService {
public:
    using Writer = std::function<void(std::string line)>;

    StoreObserver(platform::store::IPurchasingService& store, Writer write);

    void Initialize(std::shared_ptr<platform::store::IStoreListener> listener,
                    const platform::store::ConfigurationBuilder& builder) override;

private:
    platform::store::IPurchasingService* store_;
    std::shared_ptr<const Writer> write_;
};

}  // namespace mirlo_script
