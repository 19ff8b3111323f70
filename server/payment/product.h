#pragma once

#include <cstdint>
#include <string>

namespace game_server {

// A coin product as the server sells it.
struct Product {
    std::string productId;          // the game's id
    std::string platformProductId;  // the store's id for it
    std::int64_t coins = 0;
    std::string info;
    std::int64_t limitPerViewer = 0;  // purchases a viewer may make; 0 is no limit
    bool enabled = true;
};

}  // namespace game_server

namespace game_server {

// Whether a viewer who bought the product `purchases` times may buy it now.
inline bool IsAvailable(const Product& product, std::int64_t purchases) {
    return product.enabled && (product.limitPerViewer == 0 || purchases < product.limitPerViewer);
}

}  // namespace game_server
