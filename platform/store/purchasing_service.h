#pragma once

#include <memory>

#include "platform/platform_export.h"
#include "platform/store/configuration_builder.h"
#include "platform/store/store_listener.h"

namespace platform::store {

// The platform's in-app purchase service. Initialize registers the
// configured products and reports to `listener` later, on the main thread:
// OnInitialized with a controller, or OnInitializeFailed; after a successful
// initialisation every completed transaction not yet finished is delivered
// again through ProcessPurchase.
class VELDER_PLATFORM_EXPORT IPurchasingService {
public:
    virtual ~IPurchasingService() = default;

    virtual void Initialize(std::shared_ptr<IStoreListener> listener, const ConfigurationBuilder& builder) = 0;
};

}  // namespace platform::store
