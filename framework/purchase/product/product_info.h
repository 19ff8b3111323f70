#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/framework_export.h"
#include "framework/representation/json_record.h"

namespace VelderFramework {

// One product the game sells: its id with the game, its id in the platform
// store, whether this player may buy it now, and a free description.
struct VELDER_FRAMEWORK_EXPORT ProductInfo {
    std::string productId;
    std::string platformProductId;
    bool isAvailableToThisPlayer = false;
    std::string info;

    ProductInfo() = default;
    ProductInfo(std::string productId_, std::string platformProductId_, bool isPurchasableToThisPlayer,
                std::string info_)
        : productId(std::move(productId_)),
          platformProductId(std::move(platformProductId_)),
          isAvailableToThisPlayer(isPurchasableToThisPlayer),
          info(std::move(info_)) {}

    bool operator==(const ProductInfo&) const = default;
};
VELDER_JSON_RECORD(ProductInfo, productId, platformProductId, isAvailableToThisPlayer, info)

// The product list as the game server sends it.
struct VELDER_FRAMEWORK_EXPORT ProductInfos {
    std::vector<ProductInfo> productInfos;
    bool operator==(const ProductInfos&) const = default;
};
VELDER_JSON_RECORD(ProductInfos, productInfos)

struct VELDER_FRAMEWORK_EXPORT ViewerId {
    std::string viewerId;
    bool operator==(const ViewerId&) const = default;
};
VELDER_JSON_RECORD(ViewerId, viewerId)

// The product list of a response body; absent when the body is not JSON of
// that shape.
VELDER_FRAMEWORK_EXPORT std::optional<std::vector<ProductInfo>> ParseProductInfos(const std::string& body);

}  // namespace VelderFramework
