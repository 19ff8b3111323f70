/*
 * Finds products by either id with a linear scan in stored order, so the first match wins, and the
 * caller shares ownership of the entry itself.
 */
#include "platform/store/product_collection.h"

namespace platform::store {

std::shared_ptr<Product> ProductCollection::WithID(std::string_view id) const {
    for (const auto& product : products_)
        if (product->definition.id == id) return product;
    return nullptr;
}

std::shared_ptr<Product> ProductCollection::WithStoreSpecificID(std::string_view storeSpecificId) const {
    for (const auto& product : products_)
        if (product->definition.storeSpecificId == storeSpecificId) return product;
    return nullptr;
}

}  // namespace platform::store
