// What the game server decodes from a device's requests: the
// "Authorization" value (Base64 of a token) and the payment endpoints'
// bodies, handled by the real desks on a database of their own. The
// receipt check is a stand-in that believes "TRANSACTION|PRODUCT|TICKET"
// (the real one has a target of its own), so the grant rules see any
// receipt content.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/clock/manual_clock.h"
#include "server/auth/token_service.h"
#include "server/detail/base64.h"
#include "server/payment/purchase_desk.h"
#include "server/storage/database.h"

namespace {

using namespace game_server;

std::optional<VerifiedReceipt> BelieveFields(std::string_view receipt) {
    const auto first = receipt.find('|');
    const auto second = first == std::string_view::npos ? first : receipt.find('|', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // Believed as coming from the store and app the desk expects, so the grant rules see every receipt.
    const ReceiptOrigin expected;
    return VerifiedReceipt{std::string(receipt.substr(0, first)), std::string(receipt.substr(first + 1, second - first - 1)),
                           std::string(receipt.substr(second + 1)), expected.store, expected.bundleIdentifier};
}

struct Server {
    platform::ManualClock clock;
    Database database{fuzz_support::ScratchDirectory() / "server", Database::Start::Reset};
    TokenService tokens{database, clock, 3600};
    PurchaseDesk desk{database, clock, BelieveFields};
    std::string token = tokens.Boot();
    std::string session = *tokens.SessionOf(token);
    Server() { desk.Ready(session, "fuzz-viewer"); }
};

Server& TheServer() {
    static Server server;
    return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::SilenceLog();
    if (size == 0) return 0;
    Server& server = TheServer();
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::optional<ApiAnswer> answer;
    switch (data[0] % 6) {
    case 0: answer = server.desk.IssueTicket(server.session, body); break;
    case 1: answer = server.desk.AcceptPurchase(server.session, body); break;
    case 2: answer = server.desk.AcceptPaid(server.session, body); break;
    case 3: answer = server.desk.RecordCancel(server.session, body); break;
    case 4: answer = server.desk.Ready(server.session, body); break;
    default: {
        const auto decoded = detail::DecodeBase64(body);
        if (decoded) {
            // Canonical Base64 only: the text is exactly what encoding gives.
            FUZZ_CHECK(detail::EncodeBase64(*decoded) == body);
            (void)server.tokens.SessionOf(*decoded);
        }
        return 0;
    }
    }
    FUZZ_CHECK(answer->status >= 200 && answer->status <= 599);
    FUZZ_CHECK(server.desk.Balance("fuzz-viewer") >= 0);
    return 0;
}
