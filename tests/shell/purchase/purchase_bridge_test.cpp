// The "purchase" command: readiness, the purchase identifier, the finish page
// and the failure log lines.
#include <regex>

#include <gtest/gtest.h>

#include "tests/shell/fixture/shell_fixture.h"

namespace {

using platform::LogLevel;
using shell_testing::kDeviceId;
using shell_testing::kServer;
using shell_testing::ShellFixture;

// Opens the screen first, so the start page is the first entry in Loaded() and pages loaded by a
// purchase follow from index 1.
struct PurchaseBridgeTest : ShellFixture {
    PurchaseBridgeTest() { OpenMain(); }
};

// The identifier is a fixed prefix plus lower-case hex digits in groups of 8, 4, 4, 4 and 12.
// regex_match demands that the whole string fits, so extra text at either end fails. The pattern
// is static and is compiled once.
bool IsPurchaseId(const std::string& id) {
    static const std::regex form("myPurchaseId_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    return std::regex_match(id, form);
}

// Sending the message reloads the service, sets the viewer id and makes the first readiness check.
// Ten more frames bring the checks to 11, and the frame after the service becomes ready makes the
// twelfth and buys at once.
TEST_F(PurchaseBridgeTest, WaitsForReadinessOneCheckPerFrameThenBuys) {
    purchases.ready = false;
    Send("purchase_|||_coin100_|||_pay7_|||_payment%2Ffinish.php");
    EXPECT_EQ(purchases.reloads, 1);
    EXPECT_EQ(purchases.ViewerId(), kDeviceId);
    EXPECT_EQ(purchases.readyChecks, 1);
    Frames(10);
    EXPECT_EQ(purchases.readyChecks, 11);
    EXPECT_TRUE(purchases.requests.empty());
    purchases.ready = true;
    Frame();
    ASSERT_EQ(purchases.requests.size(), 1u);
    EXPECT_EQ(purchases.requests[0].productId, "coin100");
    EXPECT_TRUE(IsPurchaseId(purchases.requests[0].purchaseId)) << purchases.requests[0].purchaseId;
    // Further frames must not raise the count, or the task would still be polling and could buy a
    // second time.
    Frames(3);
    EXPECT_EQ(purchases.readyChecks, 12) << "the task has ended";
    EXPECT_EQ(Loaded().size(), 1u) << "nothing loads before the outcome";
}

// The finish path arrives escaped and is decoded before the parameters are added. The page loads
// only once success is reported, and its "pcsid" is the identifier that was sent with the request.
TEST_F(PurchaseBridgeTest, FinishPageGetsTheIdentifiersAndTheDeviceViewerId) {
    Send("purchase_|||_coin100_|||_pay7_|||_payment%2Ffinish.php");
    purchases.Succeed(0);
    const std::string id = purchases.requests[0].purchaseId;
    EXPECT_EQ(LastLoaded(), kServer + "payment/finish.php?pcsid=" + id + "&pid=coin100&payment_id=pay7" +
                                "&opensocial_viewer_id=" + kDeviceId);
    EXPECT_TRUE(log.Contains("ExecPurchase succeeded to purchase. id:" + id));
}

// The escaped "%3F" and "%3D" decode to "?" and "=", so the path already holds a viewer id. It is
// kept, and the identifiers follow it with "&".
TEST_F(PurchaseBridgeTest, FinishPageWithItsOwnViewerIdKeepsIt) {
    Send("purchase_|||_coin100_|||_pay7_|||_payment%2Ffinish.php%3Fopensocial_viewer_id%3Dpage9");
    purchases.Succeed(0);
    const std::string id = purchases.requests[0].purchaseId;
    EXPECT_EQ(LastLoaded(),
              kServer + "payment/finish.php?opensocial_viewer_id=page9&pcsid=" + id + "&pid=coin100&payment_id=pay7");
}

// Both messages are posted before a frame runs, so two purchases are under way together. Each
// one's callbacks must hold their own identifiers, payment id and finish path; shared values would
// be overwritten by the second message.
TEST_F(PurchaseBridgeTest, BackToBackPurchasesHaveTheirOwnRecordsAndIds) {
    Page().PostFromPage("purchase_|||_coin100_|||_pay1_|||_a.php");
    Page().PostFromPage("purchase_|||_coin500_|||_pay2_|||_b.php%3Fx%3D1");
    Frames(2);
    ASSERT_EQ(purchases.requests.size(), 2u);
    EXPECT_NE(purchases.requests[0].purchaseId, purchases.requests[1].purchaseId);
    // The outcomes come in reverse order, so loaded[1] belongs to the second purchase and
    // loaded[2] to the first. loaded[0] is the start page.
    purchases.Succeed(1);
    purchases.Succeed(0);
    const auto loaded = Loaded();
    EXPECT_EQ(loaded[1], kServer + "b.php?x=1&pcsid=" + purchases.requests[1].purchaseId +
                             "&pid=coin500&payment_id=pay2&opensocial_viewer_id=" + kDeviceId);
    EXPECT_EQ(loaded[2], kServer + "a.php?pcsid=" + purchases.requests[0].purchaseId +
                             "&pid=coin100&payment_id=pay1&opensocial_viewer_id=" + kDeviceId);
}

// The second status flag is tested first: when it is set, the line is the authentication one
// whatever the first flag says. Otherwise a set first flag means maintenance, and with neither set
// the line gives the id, both error codes and the reason.
TEST_F(PurchaseBridgeTest, FailuresLogOneOfThreeFormsAndLoadNothing) {
    const struct {
        VelderFramework::VelderStatus status;
        std::string line;
    } cases[] = {
        {{true, true}, "ExecPurchase failed to auth."},
        {{false, true}, "ExecPurchase failed to auth."},
        {{true, false}, "ExecPurchase failed, service is under maintenance."},
        {{false, false}, "ExecPurchase failed to purchase, id:ID err:purchaseErrorCode:TicketGetError "
                         "httpErrorCode:500 reason:ticket refused"},
    };
    Send("purchase_|||_coin100_|||_pay7_|||_finish.php");
    // A reference into the request list, valid as long as no purchase is added. The loop only
    // calls this callback, so one request serves all four rows.
    const auto& failed = purchases.requests.at(0).failed;
    for (const auto& c : cases) {
        // Clearing per row lets the check compare the complete list of errors, so a second line
        // for the same failure would be noticed.
        log.Clear();
        failed("ID", {"TicketGetError", 500}, "ticket refused", c.status);
        EXPECT_EQ(log.Texts(LogLevel::Error), std::vector<std::string>{c.line});
    }
    EXPECT_EQ(Loaded().size(), 1u);
}

// The service may answer after the screen is gone, so the success callback must not rely on
// objects of that screen. The log line is still written.
TEST_F(PurchaseBridgeTest, AnOutcomeAfterTheScreenEndedOnlyLogs) {
    Send("purchase_|||_coin100_|||_pay7_|||_finish.php");
    // Copied by value, so the callbacks and the identifier are held by the test itself while the
    // scene is replaced.
    auto request = purchases.requests.at(0);
    engine.RegisterScene("Empty", [](platform::Engine&) {});
    engine.LoadScene("Empty");
    request.done(request.purchaseId);
    EXPECT_TRUE(log.Contains("ExecPurchase succeeded to purchase. id:" + request.purchaseId));
}

// The waiting task belongs to the screen and ends with it. The service becomes ready afterwards,
// and a surviving task would buy in the first of the three frames, since it checks once per frame.
TEST_F(PurchaseBridgeTest, EndingTheScreenEndsAWaitingPurchase) {
    purchases.ready = false;
    Send("purchase_|||_coin100_|||_pay7_|||_finish.php");
    engine.RegisterScene("Empty", [](platform::Engine&) {});
    engine.LoadScene("Empty");
    purchases.ready = true;
    Frames(3);
    EXPECT_TRUE(purchases.requests.empty());
}

struct PurchaseWithoutDeviceId : ShellFixture {
    PurchaseWithoutDeviceId() : ShellFixture(DeviceId::Absent) { OpenMain(); }
};

// The missing id reaches the service as nullopt and not as an empty string, and it is written
// exactly once. In the finish URL the same absence shows as a parameter with an empty value.
TEST_F(PurchaseWithoutDeviceId, PassesAnAbsentViewerIdOn) {
    Send("purchase_|||_coin100_|||_pay7_|||_finish.php");
    EXPECT_EQ(purchases.viewerIdWrites, std::vector<std::optional<std::string>>{std::nullopt});
    purchases.Succeed(0);
    EXPECT_EQ(LastLoaded(), kServer + "finish.php?pcsid=" + purchases.requests[0].purchaseId +
                                "&pid=coin100&payment_id=pay7&opensocial_viewer_id=");
}

}  // namespace
