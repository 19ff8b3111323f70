// The top screen: its page, and "se" as the way to the main screen.
#include <gtest/gtest.h>

#include "tests/shell/fixture/shell_fixture.h"

namespace {

using platform::WebViewCall;
using shell_testing::kDeviceId;
using shell_testing::kServer;
using shell_testing::ShellFixture;

// The base fixture is fully built before this constructor runs, so Open can already use its
// engine, clock and log.
struct TopScreen : ShellFixture {
    TopScreen() { Open("Top"); }
};

TEST_F(TopScreen, OpensTheTopPageOverTheWholeDisplay) {
    const std::vector<WebViewCall> expected{
        {WebViewCall::Kind::Configure, {}, {}, {platform::WebViewOptions::Background::Opaque, ""}},
        {WebViewCall::Kind::Load, kServer + "native_app/na_top.php?opensocial_viewer_id=" + kDeviceId, {}, {}},
        {WebViewCall::Kind::Show, {}, {}, {}},
        {WebViewCall::Kind::Margins, {}, {0, 0, 0, 0}, {}},
    };
    EXPECT_EQ(Page().Calls(), expected);
}

TEST_F(TopScreen, SeWithExtraFieldsFadesToMainInOneSecond) {
    Send("se_|||_x_|||_y");
    EXPECT_TRUE(log.Contains("Call from Web view : se_|||_x_|||_y"));
    EXPECT_TRUE(log.Contains("arr : se,x,y"));
    // 0.9 seconds is just short of the fade's length and the next 0.1 completes it, so the two
    // checks bracket the one-second duration.
    clock.AdvanceSeconds(0.9);
    Frame();
    EXPECT_EQ(engine.ActiveScene(), "Top");
    clock.AdvanceSeconds(0.1);
    Frame();
    EXPECT_EQ(engine.ActiveScene(), "Main");
    // The main page's address is checked one frame after the scene has changed.
    Frame();
    EXPECT_EQ(CurrentUrl(), kServer + "native_app/na_login.php?opensocial_viewer_id=" + kDeviceId);
    EXPECT_TRUE(audio.Calls().empty()) << "no sound for se on the top screen";
}

TEST_F(TopScreen, MainScreenCommandsOnlyLog) {
    // "SE" in capitals is among the messages because command names are matched by case: only the
    // lower-case form leaves this screen.
    for (const char* message : {"bgm_|||_bgm_title", "redraw", "SE", "footer_|||_1_|||_1"}) Send(message);
    // Two seconds is twice the length of the fade, so a scene change started by mistake would have
    // finished by the check.
    clock.AdvanceSeconds(2);
    Frames(2);
    EXPECT_EQ(engine.ActiveScene(), "Top");
    EXPECT_EQ(Loaded().size(), 1u);
    EXPECT_TRUE(audio.Calls().empty());
    EXPECT_EQ(log.Count("arr : redraw"), 1u);
}

TEST_F(TopScreen, LogsFollowTheCredentialRule) {
    Send("form_li_|||_a@b.jp_|||_hunter2");
    // The whole log is searched for the password as a substring, while the next check wants an
    // exact line: the third field is logged as nothing, which leaves the trailing comma.
    EXPECT_EQ(AllLog().find("hunter2"), std::string::npos);
    EXPECT_TRUE(log.Contains("arr : form_li,a@b.jp,"));
}

struct TopScreenWithoutDeviceId : ShellFixture {
    TopScreenWithoutDeviceId() : ShellFixture(DeviceId::Absent) { Open("Top"); }
};

TEST_F(TopScreenWithoutDeviceId, GivesTheTopPageAnEmptyViewerId) {
    EXPECT_EQ(CurrentUrl(), kServer + "native_app/na_top.php?opensocial_viewer_id=");
}

}  // namespace
