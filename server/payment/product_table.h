#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "server/payment/product.h"
#include "server/storage/connection.h"

namespace game_server {

// The products table, in shop order.
class ProductTable {
public:
    explicit ProductTable(Connection& connection) : connection_(connection) {}

    // The demo shop, written once into an empty table.
    static std::vector<Product> DemoCatalog();
    void SeedIfEmpty(const std::vector<Product>& products);

    std::vector<Product> All();
    std::optional<Product> Find(std::string_view productId);
    std::optional<Product> FindByPlatformId(std::string_view platformProductId);

private:
    Connection& connection_;
};

}  // namespace game_server
