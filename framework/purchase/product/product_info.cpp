/*
 * Reads a product list from a response body, all or nothing: one malformed entry rejects the whole
 * list, while an empty array gives an empty one.
 */
#include "framework/purchase/product/product_info.h"

namespace VelderFramework {

std::optional<std::vector<ProductInfo>> ParseProductInfos(const std::string& body) {
    // Malformed text does not throw here: it gives a discarded value, which is no object.
    const auto json = nlohmann::ordered_json::parse(body, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto list = json.find("productInfos");
    if (list == json.end() || !list->is_array()) return std::nullopt;
    std::vector<ProductInfo> products;
    for (const auto& entry : *list) {
        if (!entry.is_object()) return std::nullopt;
        try {
            products.push_back(entry.get<ProductInfo>());
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;  // a member of the wrong type
        }
    }
    return products;
}

}  // namespace VelderFramework
