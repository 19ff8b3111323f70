/*
 * Maps rows of the products table to Product values and back. The lookups share one column list
 * and one row reader, so the columns and their indexes have to change together. SeedIfEmpty
 * numbers the products as it writes them and All sorts by that number, so the order of the seeded
 * vector becomes the order of the shop.
 */
#include "server/payment/product_table.h"

namespace game_server {

namespace {

// Expects a row that Step has just reached. The enabled flag is stored as an integer, and anything
// but 0 reads as true.
Product Read(const Statement& row) {
    return Product{row.Text(0), row.Text(1), row.Int(2), row.Text(3), row.Int(4), row.Int(5) != 0};
}

// Ends in a space so that a WHERE or ORDER BY clause can be appended directly.
constexpr const char* kColumns =
    "SELECT product_id, platform_product_id, coins, info, limit_per_viewer, enabled FROM products ";

}  // namespace

std::vector<Product> ProductTable::DemoCatalog() {
    return {
        {"100_gold_coins", "mirlo.coins.100", 100, "one hundred coins.", 0, true},
        {"1000_gold_coins", "mirlo.coins.1000", 1000, "one thousand coins.", 0, true},
        {"starter_pack", "mirlo.starter_pack", 300, "three hundred coins, once per player.", 1, true},
        {"10000_gold_coins", "mirlo.coins.10000", 10000, "ten thousand coins, not on sale yet.", 0, false},
    };
}

void ProductTable::SeedIfEmpty(const std::vector<Product>& products) {
    auto count = connection_.Prepare("SELECT COUNT(*) FROM products");
    // A table with even one row is left alone, so a changed catalog does not reach a database that
    // is already filled.
    if (count.Step() && count.Int(0) > 0) return;
    // The four demo products get positions 0 to 3.
    std::int64_t position = 0;
    for (const auto& p : products) {
        connection_
            .Prepare(
                "INSERT INTO products (product_id, platform_product_id, coins, info, limit_per_viewer, enabled, "
                "position) VALUES (?, ?, ?, ?, ?, ?, ?)")
            .Bind(1, p.productId)
            .Bind(2, p.platformProductId)
            .Bind(3, p.coins)
            .Bind(4, p.info)
            .Bind(5, p.limitPerViewer)
            .Bind(6, std::int64_t{p.enabled ? 1 : 0})
            .Bind(7, position++)
            .Run();
    }
}

std::vector<Product> ProductTable::All() {
    auto query = connection_.Prepare(std::string(kColumns) + "ORDER BY position");
    std::vector<Product> products;
    while (query.Step()) products.push_back(Read(query));
    return products;
}

std::optional<Product> ProductTable::Find(std::string_view productId) {
    auto query = connection_.Prepare(std::string(kColumns) + "WHERE product_id = ?");
    query.Bind(1, productId);
    if (!query.Step()) return std::nullopt;
    return Read(query);
}

std::optional<Product> ProductTable::FindByPlatformId(std::string_view platformProductId) {
    auto query = connection_.Prepare(std::string(kColumns) + "WHERE platform_product_id = ?");
    query.Bind(1, platformProductId);
    if (!query.Step()) return std::nullopt;
    return Read(query);
}

}  // namespace game_server
