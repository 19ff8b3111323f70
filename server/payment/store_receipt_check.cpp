/*
 * Turns the store's key file and a receipt's text into the outcome the purchase desk acts on. Each
 * check takes the key text as it stands, tries the receipt against it, and ends as no store key,
 * no receipt, or a receipt copied into the server's own type.
 */
#include "server/payment/store_receipt_check.h"

#include <memory>

#include "platform/log/log.h"
#include "platform/store/receipt.h"
#include "server/payment/ed25519_public_pem.h"
#include "server/payment/store_key_file.h"

namespace game_server {

ReceiptVerifier StoreReceiptCheck(std::filesystem::path publicKeyFile) {
    // Held by shared_ptr because std::function needs a copyable callable and a StoreKeyFile, with
    // its mutex, cannot be copied; copies of the verifier share one kept text.
    return [key = std::make_shared<StoreKeyFile>(std::move(publicKeyFile))](
               std::string_view receiptText) -> ReceiptCheckOutcome {
        const auto& file = key->Path();
        const std::string pem = key->Text();
        if (pem.empty()) {
            platform::Log::Warning("server: receipt refused: no store public key at \"" + file.string() + "\"");
            return ReceiptCheckOutcome::NoStoreKey();
        }
        const auto raw = Ed25519PublicKeyOfPem(pem);
        const auto check = raw ? platform::store::CheckReceipt(*raw, receiptText)
                               : platform::store::CheckReceipt(pem, receiptText);
        if (check.error == platform::store::ReceiptError::BadKey) {
            // A file that holds no usable key checks nothing either.
            platform::Log::Warning("server: receipt refused: the store public key at \"" + file.string() +
                                   "\" is not a usable key");
            return ReceiptCheckOutcome::NoStoreKey();
        }
        if (!check.receipt) {
            platform::Log::Warning("server: receipt refused: " + std::string(platform::store::ToString(check.error)));
            // An empty optional leaves noStoreKey false, so the desk answers 403 here and 503 for
            // the key failures above.
            return std::optional<VerifiedReceipt>();
        }
        // Filled by position: storeSpecificId lands in platformProductId, so the order must follow
        // VerifiedReceipt's members.
        return std::optional<VerifiedReceipt>(VerifiedReceipt{check.receipt->transactionId,
                                                              check.receipt->storeSpecificId, check.receipt->payload,
                                                              check.receipt->store, check.receipt->bundleIdentifier});
    };
}

}  // namespace game_server
