// The shell and the game server with a phone network between them: 150 ms
// round trip, 2 Mbit/s each way and 1% of the segments lost (each sent again
// 200 ms late). The boot and a purchase complete, and the purchase is
// granted once. Real time, bounded by the fixture's waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "apps/demo/session/session_switches.h"
#include "tests/e2e/end_to_end_fixture.h"
#include "tests/server/support/child_process.h"
#include "tests/support/link_simulator.h"

namespace e2e_tests {
namespace {

using namespace std::chrono_literals;
using testing_support::LinkSimulator;

constexpr const char* kProduct = "100_gold_coins";

class SlowLinkTest : public EndToEndTest {
protected:
    // The server listens on a port chosen first, so the link in front of it
    // exists before the server starts; the shell knows only the link.
    SlowLinkTest() : serverPort_(server_testing::FreeLoopbackPort()), link_(serverPort_, testing_support::PhoneNetwork()) {}

    void AdjustServer(mirlo_demo::GameServerProcess::Options& options) override {
        options.port = serverPort_;
        options.publicPort = link_.Port();
    }

    std::uint16_t serverPort_;
    LinkSimulator link_;
};

TEST_F(SlowLinkTest, TheBootAndAPurchaseCompleteAndTheGrantIsMadeOnce) {
    ASSERT_NO_FATAL_FAILURE(StartShell());
    ASSERT_NO_FATAL_FAILURE(ShowTopPage(true));
    ASSERT_NO_FATAL_FAILURE(AwaitServer("GET /tq_mirlo/payment/na_purchase_ready.php -> 200", 1, 60));
    EXPECT_EQ(ServerCount("POST /tq_mirlo/native_app/na_auth_boot.php -> 200"), 1u) << "no boot was sent twice";
    if (mirlo_demo::SessionSwitches::kPurchaseThroughStore) {
        ASSERT_NO_FATAL_FAILURE(OpenMainScreen());
        ASSERT_NO_FATAL_FAILURE(LogIn());
        ASSERT_NO_FATAL_FAILURE(TapPurchase(kProduct));
        ASSERT_FALSE(Await("ExecPurchase succeeded to purchase. id:", 90).empty()) << ShellContext();
        EXPECT_EQ(ServerCount("server: granted "), 1u);
        EXPECT_EQ(Coins(deviceId_), 100);
    }
    ASSERT_NO_FATAL_FAILURE(EndShell());
    EXPECT_GT(link_.ConnectionsAccepted(), 0u) << "the shell reached the server only through the link";
    EXPECT_GT(link_.BytesToClient(), 0u);
}

}  // namespace
}  // namespace e2e_tests
