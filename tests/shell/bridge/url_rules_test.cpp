// URLs the shell builds by rule: the footer's "olpm=1" toggle and the
// purchase finish page.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shell/footer/olpm_toggle.h"
#include "shell/purchase/finish_url.h"

namespace {

// Ends in a slash, so the rows can append a relative path directly.
const std::string kBase = "http://127.0.0.1:8080/tq_mirlo/";
const std::optional<std::string> kDevice = std::string("dev-1");

// The viewer id is added first, if there is one and the URL has no such parameter yet, and the
// flag is toggled afterwards. The order decides the joining character: "quest/list.php" first
// gains "?opensocial_viewer_id=dev-1", so the flag follows with "&". Without a viewer id the flag
// itself opens the query with "?".
TEST(OlpmToggle, AddsTheViewerIdThenTogglesTheFlag) {
    const struct {
        std::string url;
        std::optional<std::string> viewer;
        std::string out;
    } cases[] = {
        {kBase + "quest/list.php", kDevice, kBase + "quest/list.php?opensocial_viewer_id=dev-1&olpm=1"},
        {kBase + "quest/list.php?opensocial_viewer_id=dev-1&olpm=1", kDevice,
         kBase + "quest/list.php?opensocial_viewer_id=dev-1"},
        {kBase + "q.php?opensocial_viewer_id=other", kDevice, kBase + "q.php?opensocial_viewer_id=other&olpm=1"},
        {kBase + "q.php", std::nullopt, kBase + "q.php?olpm=1"},
        {kBase + "q.php?olpm=1", std::nullopt, kBase + "q.php"},
        // Plain replacement: the parameters after "?olpm=1" stay joined by "&".
        {kBase + "q.php?olpm=1&a=2&opensocial_viewer_id=x", kDevice, kBase + "q.php&a=2&opensocial_viewer_id=x"},
        {kBase + "q.php?a=1&olpm=1&b=2&olpm=1", std::nullopt, kBase + "q.php?a=1&b=2"},
        {kBase + "q.php?xolpm=1", std::nullopt, kBase + "q.php?xolpm=1"},  // contains the flag text: removal finds nothing
    };
    for (const auto& c : cases) EXPECT_EQ(mirlo::OlpmToggledUrl(c.url, c.viewer), c.out) << c.url;
}

// The three identifiers are appended in a fixed order, and the viewer id comes last unless the
// finish path already carries one. An absent viewer id still yields the parameter with an empty
// value, whereas the footer toggle leaves the parameter out. Only the first parameter added to a
// path without "?" gets the "?", so "finish.php?a=1" continues with "&pcsid=P".
TEST(PurchaseFinishPath, AppendsTheIdentifiersAndTheViewerIdOnce) {
    const struct {
        std::string finish;
        std::optional<std::string> viewer;
        std::string out;
    } cases[] = {
        {"payment/finish.php", kDevice,
         "payment/finish.php?pcsid=P&pid=coin100&payment_id=pay7&opensocial_viewer_id=dev-1"},
        {"payment/finish.php?opensocial_viewer_id=page", kDevice,
         "payment/finish.php?opensocial_viewer_id=page&pcsid=P&pid=coin100&payment_id=pay7"},
        {"payment/finish.php?a=1", kDevice,
         "payment/finish.php?a=1&pcsid=P&pid=coin100&payment_id=pay7&opensocial_viewer_id=dev-1"},
        {"payment/finish.php", std::nullopt,
         "payment/finish.php?pcsid=P&pid=coin100&payment_id=pay7&opensocial_viewer_id="},
    };
    // The finish path differs in each of its rows except the first and last, which are told apart
    // by the expected text in the failure output.
    for (const auto& c : cases)
        EXPECT_EQ(mirlo::PurchaseFinishPath(c.finish, "P", "coin100", "pay7", c.viewer), c.out) << c.finish;
}

}  // namespace
