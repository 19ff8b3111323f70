#pragma once

#include <string>
#include <vector>

#include "platform/platform_export.h"
#include "platform/store/product_definition.h"
#include "platform/store/standard_purchasing_module.h"

namespace platform::store {

// The products an app registers before initialising the store.
class VELDER_PLATFORM_EXPORT ConfigurationBuilder {
public:
    struct ConfiguredProduct {
        std::string id;
        ProductType type = ProductType::Consumable;
        StoreSpecificIds storeIds;
    };

    static ConfigurationBuilder Instance(const StandardPurchasingModule& module);

    // Registers `id`; `storeIds` names its id per store (without an entry for
    // the store of the run, the store knows it as `id`). A later registration
    // of the same id replaces the earlier one.
    ConfigurationBuilder& AddProduct(std::string id, ProductType type, StoreSpecificIds storeIds = {});

    const std::vector<ConfiguredProduct>& Products() const { return products_; }

private:
    explicit ConfigurationBuilder(const StandardPurchasingModule&) {}
    std::vector<ConfiguredProduct> products_;
};

}  // namespace platform::store
