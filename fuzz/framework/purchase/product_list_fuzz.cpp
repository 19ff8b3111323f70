// The product list the game server answers "payment/na_purchase_ready.php" with.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/purchase/product/product_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const auto products = VelderFramework::ParseProductInfos(body);
    (void)products;
    return 0;
}
