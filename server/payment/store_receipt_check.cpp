#include "server/payment/store_receipt_check.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "platform/log/log.h"
#include "platform/store/receipt.h"

namespace game_server {

namespace {

ReceiptVerifier RefuseAll(const std::string& why) {
    platform::Log::Warning("server: " + why + ": every receipt is refused");
    return [](std::string_view) -> std::optional<VerifiedReceipt> { return std::nullopt; };
}

}  // namespace

ReceiptVerifier StoreReceiptCheck(const std::filesystem::path& publicKeyFile) {
    if (publicKeyFile.empty()) return RefuseAll("no store public key given");
    std::ifstream in(publicKeyFile, std::ios::binary);
    std::string pem{std::istreambuf_iterator<char>(in), {}};
    if (!in.good() && !in.eof()) return RefuseAll("cannot read the store public key " + publicKeyFile.string());
    if (pem.empty()) return RefuseAll("the store public key " + publicKeyFile.string() + " is empty");
    return [pem = std::move(pem)](std::string_view receiptText) -> std::optional<VerifiedReceipt> {
        const auto check = platform::store::CheckReceipt(pem, receiptText);
        if (!check.receipt) {
            platform::Log::Warning("server: receipt refused: " + std::string(platform::store::ToString(check.error)));
            return std::nullopt;
        }
        return VerifiedReceipt{check.receipt->transactionId, check.receipt->storeSpecificId, check.receipt->payload};
    };
}

}  // namespace game_server
