#pragma once

#include <string>
#include <string_view>

namespace game_server {

// Payment ids of the shop page, minted without a database row: "pay_", 16
// random hexadecimal digits and the first 32 digits of their HMAC-SHA-256
// with the product id under the server's payment secret. Only the server
// can mint one, a page view writes nothing, and the finish page knows a
// payment of the server's own for the product it names.
std::string MintPaymentId(std::string_view secret, std::string_view productId);
bool IsMintedPaymentId(std::string_view secret, std::string_view paymentId, std::string_view productId);

}  // namespace game_server
