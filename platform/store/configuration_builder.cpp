/*
 * Collects the products for one initialisation, with a single entry per id; AddProduct returns the
 * builder itself, so calls can be chained.
 */
#include "platform/store/configuration_builder.h"

#include <algorithm>

namespace platform::store {

ConfigurationBuilder ConfigurationBuilder::Instance(const StandardPurchasingModule& module) {
    return ConfigurationBuilder(module);
}

ConfigurationBuilder& ConfigurationBuilder::AddProduct(std::string id, ProductType type, StoreSpecificIds storeIds) {
    auto same = std::find_if(products_.begin(), products_.end(), [&](const auto& p) { return p.id == id; });
    // The search has to come first: this move may leave `id` empty, and the lambda compares
    // against it.
    ConfiguredProduct product{std::move(id), type, std::move(storeIds)};
    if (same != products_.end())
        *same = std::move(product);
    else
        products_.push_back(std::move(product));
    return *this;
}

}  // namespace platform::store
