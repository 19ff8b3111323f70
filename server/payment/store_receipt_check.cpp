#include "server/payment/store_receipt_check.h"

#include "platform/log/log.h"

namespace game_server {

ReceiptVerifier StoreReceiptCheck(const std::filesystem::path& publicKeyFile) {
    (void)publicKeyFile;
    platform::Log::Warning("server: no store public key: every receipt is refused");
    return [](std::string_view) -> std::optional<VerifiedReceipt> { return std::nullopt; };
}

}  // namespace game_server
