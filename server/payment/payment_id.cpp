/*
 * Mints payment ids that carry their own proof and checks them by computing the proof again, so
 * nothing has to be stored between the two.
 */
#include "server/payment/payment_id.h"

#include "server/detail/secret_text.h"

namespace game_server {

namespace {

constexpr std::string_view kPrefix = "pay_";
constexpr std::size_t kNonceBytes = 8;
constexpr std::size_t kMacDigits = 32;

// The line break keeps nonce and product id apart in the signed text. Minting and checking both
// use this, so a change here voids the ids already handed out.
std::string Mac(std::string_view secret, std::string_view nonce, std::string_view productId) {
    return detail::HmacSha256Hex(secret, std::string(nonce) + "\n" + std::string(productId)).substr(0, kMacDigits);
}

}  // namespace

std::string MintPaymentId(std::string_view secret, std::string_view productId) {
    const std::string nonce = detail::RandomHex(kNonceBytes);
    return std::string(kPrefix) + nonce + Mac(secret, nonce, productId);
}

bool IsMintedPaymentId(std::string_view secret, std::string_view paymentId, std::string_view productId) {
    constexpr std::size_t kNonceDigits = kNonceBytes * 2;
    // 4 + 16 + 32 = 52 characters exactly, which keeps the cuts below in range.
    if (paymentId.size() != kPrefix.size() + kNonceDigits + kMacDigits || !paymentId.starts_with(kPrefix)) return false;
    const std::string_view nonce = paymentId.substr(kPrefix.size(), kNonceDigits);
    return detail::SecretsEqual(paymentId.substr(kPrefix.size() + kNonceDigits), Mac(secret, nonce, productId));
}

}  // namespace game_server
