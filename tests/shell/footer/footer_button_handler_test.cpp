// The footer buttons: history moves, page loads gated by the enabled sprite,
// and button 3's "olpm=1" toggle.
#include <gtest/gtest.h>

#include "shell/footer/footer_button_handler.h"
#include "tests/shell/fixture/shell_fixture.h"

namespace {

using platform::WebViewCall;
using shell_testing::kDeviceId;
using shell_testing::kServer;
using shell_testing::ShellFixture;

// The main screen is opened in the constructor, so each test starts with one page loaded and the
// start-up calls already recorded. Checks on calls and loads have to allow for these.
struct FooterTest : ShellFixture {
    FooterTest() { OpenMain(); }
    // Looks the object up anew on each press instead of keeping a pointer to the component.
    void Press(int n) {
        engine.FindObject("Footer")->GetComponent<mirlo::FooterButtonHandler>()->Press(n);
    }
    std::size_t CallCount() const { return Page().Calls().size(); }
};

// The URLs are built from the server address, a fixed path and the device's viewer id, and need no
// "url_cur" message first.
TEST_F(FooterTest, ButtonsTwoAndFourLoadTheirPages) {
    Press(2);
    EXPECT_EQ(LastLoaded(), kServer + "mypage/index.php?opensocial_viewer_id=" + kDeviceId);
    Press(4);
    EXPECT_EQ(LastLoaded(), kServer + "native_app/settings.php?opensocial_viewer_id=" + kDeviceId);
    EXPECT_EQ(log.Count("clicked"), 2u);
}

// Covers three ways of not showing the enabled sprite: the disabled one set by a message, a
// different object with the same name, and none at all. The match is by sprite object, so an equal
// name is not enough. "url_cur" is sent so that button 3 has a page to load and the sprite alone
// holds it back.
TEST_F(FooterTest, ButtonsShowingAnotherSpriteDoNothing) {
    Send("footer_|||_2_|||_2");
    FooterImage(4).SetSprite(platform::Sprite::Create("footer_en_4"));  // same name, another sprite
    Send("url_cur_|||_quest%2Flist.php");
    FooterImage(3).SetSprite(nullptr);
    // Counted after the set-up messages, so that any web view call made by a press shows up as a
    // difference.
    const std::size_t before = CallCount();
    for (int n : {2, 3, 4}) Press(n);
    EXPECT_EQ(CallCount(), before);
    EXPECT_EQ(log.Count("clicked"), 3u);
}

// The toggle works on the path last reported by "url_cur", not on the URL last loaded. Without a
// report there is nothing to toggle, and the press loads nothing. This is why the test reports the
// flagged path itself before the press that should remove the flag.
TEST_F(FooterTest, ButtonThreeTogglesTheFlagOnTheCurrentPage) {
    Press(3);
    EXPECT_EQ(Loaded().size(), 1u) << "no current page reported yet";
    Send("url_cur_|||_quest%2Flist.php");
    Press(3);
    const std::string flagged = kServer + "quest/list.php?opensocial_viewer_id=" + kDeviceId + "&olpm=1";
    EXPECT_EQ(LastLoaded(), flagged);
    EXPECT_TRUE(log.Contains("LoadURL=" + flagged));
    // The page so reached reports its path with the flag; the next press removes it.
    Send("url_cur_|||_quest%2Flist.php%3Fopensocial_viewer_id%3D" + kDeviceId + "%26olpm%3D1");
    Press(3);
    EXPECT_EQ(LastLoaded(), kServer + "quest/list.php?opensocial_viewer_id=" + kDeviceId);
}

// Margins is the last call made at start-up, so finding it still last shows that the press called
// nothing. "redraw" then loads a second page, which gives the history an entry to go back to.
TEST_F(FooterTest, ButtonOneGoesBackOnlyWithHistory) {
    Press(1);
    EXPECT_EQ(Page().Calls().back().kind, WebViewCall::Kind::Margins) << "nothing before the start page";
    Send("redraw");
    Press(1);
    EXPECT_EQ(Page().Calls().back().kind, WebViewCall::Kind::Back);
    EXPECT_EQ(CurrentUrl(), kServer + "native_app/na_login.php?opensocial_viewer_id=" + kDeviceId);
}

// Without history neither move is made. With it, Back opens a forward entry and Forward returns to
// it, so exactly two calls are added and the page ends where it was, on index.php.
TEST_F(FooterTest, ButtonFiveGoesBackThenForwardInOnePress) {
    Press(5);
    EXPECT_EQ(Page().Calls().back().kind, WebViewCall::Kind::Margins);
    Send("redraw");
    const std::size_t before = CallCount();
    Press(5);
    const auto calls = Page().Calls();
    ASSERT_EQ(calls.size(), before + 2);
    EXPECT_EQ(calls[before].kind, WebViewCall::Kind::Back);
    EXPECT_EQ(calls[before + 1].kind, WebViewCall::Kind::Forward);
    EXPECT_EQ(CurrentUrl(), kServer + "index.php?opensocial_viewer_id=" + kDeviceId);
}

// The click is logged even though the web view cannot be found, so all five buttons have to cope
// with a missing object.
TEST_F(FooterTest, WithoutTheWebViewObjectAPressOnlyLogs) {
    engine.Destroy(*engine.FindObject("MyWebView"));
    for (int n = 1; n <= 5; ++n) Press(n);
    EXPECT_EQ(log.Count("clicked"), 5u);
}

// The absent id has to be handed to the ShellFixture constructor before the screen opens.
// FooterTest offers no way to pass it, hence a separate fixture with its own Press.
struct FooterWithoutDeviceId : ShellFixture {
    FooterWithoutDeviceId() : ShellFixture(DeviceId::Absent) { OpenMain(); }
    void Press(int n) { engine.FindObject("Footer")->GetComponent<mirlo::FooterButtonHandler>()->Press(n); }
};

// The viewer parameter is left out altogether, not sent empty. "q.php" thus has no query yet, and
// the flag is joined with "?".
TEST_F(FooterWithoutDeviceId, PagesLoadWithoutAViewerId) {
    Press(2);
    EXPECT_EQ(LastLoaded(), kServer + "mypage/index.php");
    Press(4);
    EXPECT_EQ(LastLoaded(), kServer + "native_app/settings.php");
    Send("url_cur_|||_q.php");
    Press(3);
    EXPECT_EQ(LastLoaded(), kServer + "q.php?olpm=1");
}

}  // namespace
