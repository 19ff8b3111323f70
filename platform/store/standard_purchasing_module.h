#pragma once

#include "platform/platform_export.h"

namespace platform::store {

// The platform's purchasing module: the store of the device the app runs on.
// A configuration is made from it; it carries no settings of its own.
class VELDER_PLATFORM_EXPORT StandardPurchasingModule {
public:
    static StandardPurchasingModule Instance() { return StandardPurchasingModule(); }

private:
    StandardPurchasingModule() = default;
};

}  // namespace platform::store
