/*
 * Supplies a fixed list of four products, each with a product id, a platform id and an
 * availability flag.
 */
#include "framework/purchase/settings/purchase_settings.h"

namespace VelderFramework {

const ProductInfos& PurchaseSettings::IMMUTABLE_PURCHASE_ITEM_INFOS() {
    // Built once, on the first call; the returned reference stays valid until the program exits.
    static const ProductInfos infos{{
        ProductInfo("100_gold_coins", "100_gold_coins_iOS", true, "one hundled of coins."),
        ProductInfo("1000_gold_coins", "1000_gold_coins_iOS", true, "one ton of coins."),
        ProductInfo("10000_gold_coins", "10000_gold_coins_iOS", false, "ten tons of coins."),
        ProductInfo("3", "200_gold_coins_iOS", true, "one hundled of coins."),
    }};
    return infos;
}

}  // namespace VelderFramework
