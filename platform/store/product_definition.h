#pragma once

#include <map>
#include <string>

#include "platform/platform_export.h"

namespace platform::store {

// Consumables are bought again and again; every purchase is its own transaction.
enum class ProductType { Consumable };

// A product's id in each store: store name -> id in that store.
using StoreSpecificIds = std::map<std::string, std::string>;

// A product as the app registered it: the app's id and the id the store of
// this run knows it by.
struct VELDER_PLATFORM_EXPORT ProductDefinition {
    std::string id;
    std::string storeSpecificId;
    ProductType type = ProductType::Consumable;

    bool operator==(const ProductDefinition&) const = default;
};

}  // namespace platform::store
