// The main screen: its start, the page message handling and the bridge's
// own commands ("footer", "history_back", "redraw", "url_cur").
#include <gtest/gtest.h>

#include "tests/shell/fixture/shell_fixture.h"

namespace {

using platform::LogLevel;
using platform::WebViewCall;
using shell_testing::kDeviceId;
using shell_testing::kServer;
using shell_testing::ShellFixture;

// Opens the screen before each test, so the start page counts as the first load in every check of
// Loaded().
struct MainScreen : ShellFixture {
    MainScreen() { OpenMain(); }
};

// Leaves the device id out before the screen opens, because the start URL is built from it.
struct MainScreenWithoutDeviceId : ShellFixture {
    MainScreenWithoutDeviceId() : ShellFixture(DeviceId::Absent) { OpenMain(); }
};

// The whole call list is compared, so the order counts as well: configure, load, show, then
// margins. An additional call at start-up would also fail here.
TEST_F(MainScreen, StartOpensTheLoginPageAndLeavesTheFooterStrip) {
    const std::vector<WebViewCall> expected{
        {WebViewCall::Kind::Configure, {}, {}, {platform::WebViewOptions::Background::Opaque, ""}},
        {WebViewCall::Kind::Load, kServer + "native_app/na_login.php?opensocial_viewer_id=" + kDeviceId, {}, {}},
        {WebViewCall::Kind::Show, {}, {}, {}},
        {WebViewCall::Kind::Margins, {}, {0, 0, 0, 216}, {}},  // 1080 * 96 / 480
    };
    EXPECT_EQ(Page().Calls(), expected);
}

// The margin is width * 96 / 480 in integers, multiplied before dividing. Width 1442 gives 138432
// / 480 = 288.4, cut to 288, and width 4 gives 384 / 480, which is 0. The height stays at 100
// throughout and has no effect.
TEST_F(MainScreen, BottomMarginIsAFifthOfTheWidthTruncated) {
    const struct {
        int width;
        int bottom;
    } cases[] = {{1080, 216}, {720, 144}, {1, 0}, {4, 0}, {5, 1}, {1442, 288}, {0, 0}};
    for (const auto& c : cases) {
        // The resolution is read when the screen starts, so it is set before the scene is loaded
        // again, and a frame is run before the margins are checked.
        device->SetDisplayResolution({c.width, 100});
        engine.LoadScene("Main");
        Frame();
        EXPECT_EQ(Page().CurrentMargins(), (platform::WebViewMargins{0, 0, 0, c.bottom})) << c.width;
    }
}

// The login URL keeps the parameter with an empty value, but "redraw" needs a viewer id and loads
// nothing without one. The footer buttons differ again: they load their pages and omit the
// parameter.
TEST_F(MainScreenWithoutDeviceId, StartsWithAnEmptyViewerIdAndRedrawDoesNothing) {
    EXPECT_EQ(CurrentUrl(), kServer + "native_app/na_login.php?opensocial_viewer_id=");
    Send("redraw");
    EXPECT_EQ(Loaded().size(), 1u);
}

// "bgm" has no use for a third field, yet the message is logged, shown on the label and split like
// any other. The empty middle field appears as two commas in a row.
TEST_F(MainScreen, EveryMessageIsLoggedShownAndSplit) {
    Send("bgm_|||__|||_x");
    EXPECT_EQ(log.Texts(LogLevel::Info)[0], "Call from Web view : bgm_|||__|||_x");
    EXPECT_TRUE(log.Contains("arr : bgm,,x"));
    EXPECT_EQ(Screen().DebugText->Text(), "bgm_|||__|||_x");
}

// The log and the label get the masked text, and the "arr : " line is made from it too, which
// leaves a trailing comma for the emptied field. The command works on the original message, so the
// registered user can still log in.
TEST_F(MainScreen, ThePasswordNeverReachesTheLogOrTheLabel) {
    backendService.AddUser("a@b.jp", "pw-Secret-1", "alice");
    Send("form_li_|||_a@b.jp_|||_pw-Secret-1");
    EXPECT_TRUE(log.Contains("Call from Web view : form_li_|||_a@b.jp_|||_"));
    EXPECT_TRUE(log.Contains("arr : form_li,a@b.jp,"));
    EXPECT_EQ(Screen().DebugText->Text(), "form_li_|||_a@b.jp_|||_");
    Send("form_madr_|||_a@b.jp_|||_pw-Secret-1_|||_new@b.jp");
    EXPECT_EQ(Screen().DebugText->Text(), "form_madr_|||_a@b.jp_|||__|||_new@b.jp");
    // The login finishes some frames later, so the log is searched after that to include whatever
    // the command itself writes.
    Frames(5);
    EXPECT_EQ(AllLog().find("pw-Secret-1"), std::string::npos) << AllLog();
    EXPECT_TRUE(log.Contains("ログインに成功！")) << "the command itself got the password";
}

// The separator inside the password splits it into "pa" and "ss-Secret9", so emptying the third
// field alone would leave the second half readable. "Form_li" matches no command and does nothing,
// but its text is still logged and is masked for that reason.
TEST_F(MainScreen, APasswordHoldingTheSeparatorOrAMiscasedCommandStaysOutOfTheLog) {
    backendService.AddUser("a@b.jp", "pa_|||_ss-Secret9", "alice");
    Send("form_li_|||_a@b.jp_|||_pa_|||_ss-Secret9");
    EXPECT_EQ(Screen().DebugText->Text(), "form_li_|||_a@b.jp_|||__|||_");
    EXPECT_TRUE(log.Contains("arr : form_li,a@b.jp,,"));
    Send("form_madr_|||_a@b.jp_|||_pa_|||_ss-Secret9_|||_new@b.jp");
    EXPECT_EQ(Screen().DebugText->Text(), "form_madr_|||_a@b.jp_|||__|||__|||_new@b.jp");
    Send("Form_li_|||_a@b.jp_|||_ss-Secret9");
    EXPECT_EQ(Screen().DebugText->Text(), "Form_li_|||_a@b.jp_|||_");
    Frames(5);
    // Searches for the second half, the part that lands in a later field when the password is
    // split.
    EXPECT_EQ(AllLog().find("ss-Secret9"), std::string::npos) << AllLog();
}

// The list mixes unknown or miscased names with known ones that are one or more fields short. "se"
// alone is not among them, since one field is enough for it to run.
TEST_F(MainScreen, MessagesThatMatchNoCommandOrLackFieldsDoNothing) {
    const std::string ignored[] = {
        "",      "_|||_",       "BGM_|||_bgm_battle", "Redraw", "bgm",  "footer_|||_3", "url_cur",
        "set_sound_|||_NA_BGM", "purchase_|||_p_|||_pay", "form_li_|||_a@b.jp", "form_su_|||_a@b.jp",
        "form_pwd", "form_madr_|||_a_|||_b", "unknown_|||_1_|||_2",
    };
    // A stored value that a "form_su" acting on too few fields would erase.
    preferences.SetString("kept", "yes");
    for (const auto& message : ignored) Send(message);
    Frames(3);
    EXPECT_EQ(Loaded().size(), 1u) << "only the start page";
    EXPECT_TRUE(audio.Calls().empty());
    EXPECT_TRUE(purchases.requests.empty());
    EXPECT_EQ(purchases.reloads, 0);
    EXPECT_EQ(preferences.GetString("kept"), "yes") << "a short form_su erases nothing";
    EXPECT_FALSE(Screen().UrlCur);
    // The sprite arrays are indexed by button number, so the loop runs from 1 to 5 without an
    // offset.
    for (int n = 1; n <= 5; ++n) EXPECT_TRUE(FooterImage(n).Shows(Screen()._spriteFooterButtonEn[n]));
    // Each still wrote its two log lines.
    EXPECT_EQ(log.Count("Call from Web view : "), 1u);
    // Count matches whole lines, so the single hit comes from the empty message. "_|||_" splits
    // into two empty fields and logs "arr : ,", which is a different line.
    EXPECT_EQ(log.Count("arr : "), 1u);
}

// Fields beyond the minimum are ignored, so the surplus one does not stop the command.
TEST_F(MainScreen, RedrawLoadsTheIndexPage) {
    Send("redraw_|||_ignored");
    EXPECT_EQ(LastLoaded(), kServer + "index.php?opensocial_viewer_id=" + kDeviceId);
}

// The command calls Back unconditionally, unlike footer button 1, which checks the history first.
// On the start page the call changes nothing, so after "redraw" one more Back leads to the login
// page.
TEST_F(MainScreen, HistoryBackGoesBackWithoutAsking) {
    Send("history_back");
    EXPECT_EQ(Page().Calls().back().kind, WebViewCall::Kind::Back) << "asked even with nothing before";
    Send("redraw");
    Send("history_back");
    EXPECT_EQ(CurrentUrl(), kServer + "native_app/na_login.php?opensocial_viewer_id=" + kDeviceId);
}

// State "1" selects the enabled sprite and "2" the disabled one; any other text, including "1 "
// with its space, leaves the image as it was. The rows run in order on one screen, so button 4
// stays "di" from the row that set it. The button field is logged in every case, even when no such
// object exists.
TEST_F(MainScreen, FooterSetsTheSpriteOfTheNamedButton) {
    const struct {
        std::string message;
        int button;
        const char* look;  // "en", "di" or nullptr: unchanged
        std::string logged;
    } cases[] = {
        {"footer_|||_3_|||_2", 3, "di", "3"},
        {"footer_|||_3_|||_1", 3, "en", "3"},
        {"footer_|||_4_|||_2", 4, "di", "4"},
        {"footer_|||_4_|||_0", 4, "di", "4"},        // no such state
        {"footer_|||_4_|||_1 ", 4, "di", "4"},
        {"footer_|||_9_|||_1", 0, nullptr, "9"},     // no such object
        {"footer_|||_03_|||_1", 0, nullptr, "03"},   // names the object exactly as sent
        {"footer_|||_x_|||_1", 0, nullptr, "x"},
        {"footer_|||__|||_1", 0, nullptr, ""},
        {"footer_|||_2_|||_2_|||_extra", 2, "di", "2"},
    };
    for (const auto& c : cases) {
        log.Clear();
        Send(c.message);
        EXPECT_TRUE(log.Contains(c.logged)) << c.message;
        // Rows without a look name no existing button, so the log line is all there is to check.
        if (!c.look) continue;
        const auto& sprites = std::string(c.look) == "en" ? Screen()._spriteFooterButtonEn : Screen()._spriteFooterButtonDi;
        EXPECT_TRUE(FooterImage(c.button).Shows(sprites[static_cast<std::size_t>(c.button)])) << c.message;
    }
    EXPECT_TRUE(FooterImage(1).Shows(Screen()._spriteFooterButtonEn[1])) << "other buttons untouched";
}

// The objects are created here so that the lookup by name succeeds and the index check alone
// decides. Both 7 and -1 lie outside the sprite arrays, so the images keep having no sprite, while
// the button number is still logged.
TEST_F(MainScreen, FooterOutsideTheSpriteArraysChangesNothing) {
    engine.CreateObject("FooterButton7").AddComponent<platform::Image>();
    engine.CreateObject("FooterButton-1").AddComponent<platform::Image>();
    Send("footer_|||_7_|||_1");
    Send("footer_|||_-1_|||_2");
    EXPECT_FALSE(engine.FindObject("FooterButton7")->GetComponent<platform::Image>()->GetSprite());
    EXPECT_FALSE(engine.FindObject("FooterButton-1")->GetComponent<platform::Image>()->GetSprite());
    EXPECT_TRUE(log.Contains("7"));
    EXPECT_TRUE(log.Contains("-1"));
}

// The field is logged as received and then again in decoded form, and the decoded text is what
// gets stored. A repeated path is not skipped, so both lines are written a second time.
TEST_F(MainScreen, UrlCurStoresTheDecodedPathAndLogsBothLinesEachTime) {
    Send("url_cur_|||_quest%2Flist.php%3Fpage%3D2");
    EXPECT_EQ(Screen().UrlCur, "quest/list.php?page=2");
    Send("url_cur_|||_quest%2Flist.php%3Fpage%3D2");
    EXPECT_EQ(Screen().UrlCur, "quest/list.php?page=2");
    EXPECT_EQ(log.Count("quest%2Flist.php%3Fpage%3D2"), 2u);
    EXPECT_EQ(log.Count("UrlCur=quest/list.php?page=2"), 2u);
    Send("url_cur_|||_bad%zzpath");
    EXPECT_EQ(Screen().UrlCur, "bad%zzpath") << "a malformed sequence stays";
    EXPECT_EQ(Loaded().size(), 1u) << "remembering loads nothing";
}

// NavigateByPage moves the page without a load by the shell, so Loaded() still has just the start
// page. The origin is checked before the command runs, and "redraw" has no effect. The logged
// origin spells out port 80, the default for http.
TEST_F(MainScreen, MessagesFromAForeignPageAreDropped) {
    Page().NavigateByPage("http://evil.example/phish.php");
    Send("redraw");
    EXPECT_EQ(Loaded().size(), 1u);
    EXPECT_TRUE(log.ContainsSubstring("untrusted origin http://evil.example:80"));
}

}  // namespace
