#pragma once

namespace platform::store {

// The platform's purchasing module: the store of the device the app runs on.
// A configuration is made from it; it carries no settings of its own.
class StandardPurchasingModule {
public:
    static StandardPurchasingModule Instance() { return StandardPurchasingModule(); }

private:
    StandardPurchasingModule() = default;
};

}  // namespace platform::store
