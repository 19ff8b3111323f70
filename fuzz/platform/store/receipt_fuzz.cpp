// Receipt texts, as the device's validator and the game server check them:
// any text, and any inner record under a signature that holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/support/fuzz_check.h"
#include "platform/store/detail/base64_text.h"
#include "platform/store/detail/ed25519_key.h"
#include "platform/store/receipt.h"
#include "platform/store/receipt_validator.h"

namespace {

using namespace platform::store;

struct Keys {
    detail::Ed25519Key key = *detail::Ed25519Key::Generate();
    std::string publicPem = *key.PublicPem();
};

const Keys& TheKeys() {
    static const Keys keys;
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Keys& keys = TheKeys();
    std::string text(rest);
    if (data[0] & 1) {
        // The text as the inner record of a receipt the store signed.
        nlohmann::json outer;
        outer["receipt"] = std::string(rest);
        outer["signature"] = detail::EncodeBase64(*keys.key.Sign(rest));
        try {
            text = outer.dump();
        } catch (const nlohmann::json::exception&) {
            return 0;  // not UTF-8: no store writes such a receipt
        }
    }
    const auto check = CheckReceipt(keys.publicPem, text);
    FUZZ_CHECK(check.receipt.has_value() == (check.error == ReceiptError::None));
    const auto validation = CrossPlatformValidator(keys.publicPem, "com.example.fuzz").Validate(text);
    if (validation.IsValid()) {
        FUZZ_CHECK(check.receipt && validation.receipt && validation.receipt->bundleIdentifier == "com.example.fuzz");
    }
    // A key text that is no key is refused, not crashed on.
    (void)CheckReceipt(std::string_view(text).substr(0, 64), text);
    return 0;
}
