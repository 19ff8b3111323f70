#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/platform_export.h"
#include "platform/store/product.h"

namespace platform::store {

// The products of an initialised store, in the order they were configured.
class VELDER_PLATFORM_EXPORT ProductCollection {
public:
    ProductCollection() = default;
    explicit ProductCollection(std::vector<std::shared_ptr<Product>> products) : products_(std::move(products)) {}

    // The product registered under the app's id `id`, or null.
    std::shared_ptr<Product> WithID(std::string_view id) const;
    // The product the store knows as `storeSpecificId`, or null.
    std::shared_ptr<Product> WithStoreSpecificID(std::string_view storeSpecificId) const;
    const std::vector<std::shared_ptr<Product>>& All() const { return products_; }

private:
    std::vector<std::shared_ptr<Product>> products_;
};

}  // namespace platform::store
