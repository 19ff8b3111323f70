// The account flows against the in-memory backend, with real preference and
// credential files.
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/backend/backend_operation.h"
#include "tests/shell/fixture/shell_fixture.h"

namespace {

using platform::BackendOperation;
using shell_testing::kServer;
using shell_testing::ShellFixture;

// The password alice is registered with, and also the text that the last but one test searches the
// log for, so it must not occur in ordinary log lines.
constexpr const char* kPassword = "pw-Alice-9";

struct AccountFlowsTest : ShellFixture {
    // Every test starts with alice known to the backend, nobody logged in and the main screen
    // open. Opening it loads one page already, which the checks on Loaded() have to count.
    AccountFlowsTest() {
        aliceId = *backendService.AddUser("alice@example.jp", kPassword, "alice");
        OpenMain();
    }
    // Runs frames until the backend has answered every pending operation.
    void Settle() { Frames(6); }

    // The address is read from the preferences and the password from the credential store, so a
    // test can tell which of the two a flow has changed.
    std::optional<std::string> SavedMail() const { return preferences.GetString("mirlo_email_addr"); }
    std::optional<std::string> SavedPassword() { return credentials.Load("mirlo_pass_word"); }

    std::string aliceId;
};

// The "un" parameter does not come from the backend: the log shows that the user's name there is
// "alice", yet the page gets an empty value because no sign-up came before.
TEST_F(AccountFlowsTest, LogInWithoutSignUpEndsWithAnEmptyUserName) {
    Send(std::string("form_li_|||_alice@example.jp_|||_") + kPassword);
    Settle();
    EXPECT_EQ(LastLoaded(), kServer + "index.php?opensocial_viewer_id=" + aliceId + "&ea=alice@example.jp&un=");
    EXPECT_TRUE(log.Contains("ログインに成功！"));
    EXPECT_TRUE(log.Contains("ログイン中のユーザー: alice"));
}

TEST_F(AccountFlowsTest, LogInAfterSignUpSendsTheSignUpsUserName) {
    Send("form_su_|||_new@example.jp_|||_Nao");
    Settle();
    Send(std::string("form_li_|||_alice@example.jp_|||_") + kPassword);
    Settle();
    EXPECT_EQ(LastLoaded(), kServer + "index.php?opensocial_viewer_id=" + aliceId + "&ea=alice@example.jp&un=Nao");
}

TEST_F(AccountFlowsTest, SuccessfulLogInSavesAddressAndPasswordBeforeThePageLoads) {
    std::optional<std::string> mailAtLoad, passwordAtLoad;
    // Records what is stored at the moment of the load call. Looking only after Settle() could not
    // show whether the save came before or after it. Without a load both values stay empty and the
    // comparisons fail.
    Page().SetCallListener([&](const platform::WebViewCall& call) {
        if (call.kind != platform::WebViewCall::Kind::Load) return;
        mailAtLoad = SavedMail();
        passwordAtLoad = SavedPassword();
    });
    Send(std::string("form_li_|||_alice@example.jp_|||_") + kPassword);
    Settle();
    EXPECT_EQ(mailAtLoad, "alice@example.jp");
    EXPECT_EQ(passwordAtLoad, kPassword);
    // A second store on the same file sees only what has been written out, not what the first one
    // still holds in memory.
    platform::FilePreferenceStore reread(preferences.File());
    EXPECT_EQ(reread.GetString("mirlo_email_addr"), "alice@example.jp") << "written to storage at once";
    EXPECT_FALSE(reread.HasKey("mirlo_pass_word")) << "the password is not kept in the clear";
}

TEST_F(AccountFlowsTest, APasswordLeftInTheClearByEarlierBuildsGoesAtTheNextSave) {
    // Sets up the old state by hand: the password is in the preferences, and the credential store
    // has none of its own, so loading falls back to this one.
    preferences.SetString("mirlo_pass_word", "pw-Old-Clear");
    preferences.Save();
    EXPECT_EQ(SavedPassword(), "pw-Old-Clear") << "still readable as a fallback";
    Send(std::string("form_li_|||_alice@example.jp_|||_") + kPassword);
    Settle();
    EXPECT_EQ(SavedPassword(), kPassword);
    // Checked in memory and again in the file, since removing the key without saving would leave
    // the old password on disk.
    EXPECT_FALSE(preferences.HasKey("mirlo_pass_word"));
    EXPECT_FALSE(platform::FilePreferenceStore(preferences.File()).HasKey("mirlo_pass_word"));
}

TEST_F(AccountFlowsTest, FailedLogInSavesNothing) {
    Send("form_li_|||_alice@example.jp_|||_wrong");
    Settle();
    EXPECT_EQ(LastLoaded(), kServer + "native_app/na_login.php?ec=3");
    // Only the start of the line is matched, because the reason after it is the backend's own
    // wording.
    EXPECT_TRUE(log.ContainsSubstring("ログインに失敗: "));
    EXPECT_FALSE(SavedMail());
    EXPECT_FALSE(SavedPassword());
}

TEST_F(AccountFlowsTest, LogOutLoadsTheLoginPageEitherWay) {
    Send("form_lo");
    Settle();
    EXPECT_EQ(LastLoaded(), kServer + "native_app/na_login.php");
    EXPECT_TRUE(log.Contains("ログアウトに成功！"));
    // The failure has to be armed before the message is sent. Its text comes back at the end of
    // the log line, which ties that line to this failure.
    backendService.FailNext(BackendOperation::LogOut, "network down");
    Send("form_lo");
    Settle();
    // Both log-outs load the same address, so only the count proves that the second one loaded
    // anything: the opening page plus two makes 3.
    EXPECT_EQ(Loaded().size(), 3u);
    EXPECT_EQ(LastLoaded(), kServer + "native_app/na_login.php");
    EXPECT_TRUE(log.Contains("ログアウトに失敗: network down"));
}

TEST_F(AccountFlowsTest, SignUpErasesEveryPreferenceEvenWhenTheMailFails) {
    preferences.SetString("game_setting", "7");
    Screen().SaveLoginInfo("alice@example.jp", std::string(kPassword));
    backendService.FailNext(BackendOperation::RequestAuthenticationMail, "mail refused");
    Send("form_su_|||_new@example.jp_|||_Nao");
    // These three checks stand before Settle() on purpose: they show the state while the sign-up
    // is still unanswered. The failure that arrives later does not bring the values back.
    EXPECT_FALSE(preferences.HasKey("game_setting")) << "erased before the backend is asked";
    EXPECT_FALSE(SavedMail());
    EXPECT_FALSE(SavedPassword());
    Settle();
    EXPECT_EQ(LastLoaded(), kServer + "native_app/na_signup.php?ec=5");
    EXPECT_TRUE(log.Contains("新規登録に失敗: mail refused"));
    EXPECT_FALSE(platform::FilePreferenceStore(preferences.File()).HasKey("game_setting"));
}

TEST_F(AccountFlowsTest, SignUpRequestsTheMail) {
    Send("form_su_|||_new@example.jp_|||_Nao");
    Settle();
    EXPECT_EQ(LastLoaded(), kServer + "native_app/na_signup_result.php");
    EXPECT_TRUE(log.Contains("新規登録に成功"));
    // ASSERT instead of EXPECT, because the next line indexes the list and must not run when it is
    // empty.
    ASSERT_EQ(backendService.SentMails().size(), 1u);
    EXPECT_EQ(backendService.SentMails()[0].mailAddress, "new@example.jp");
}

// The order of the three requests matters. The first runs with nobody logged in and ends at the
// login page although the address is registered; the log-in then stays in force for the second,
// which succeeds, and for the third, where the backend fails.
TEST_F(AccountFlowsTest, PasswordResetAnswersByWhetherSomeoneIsLoggedIn) {
    Send("form_pwd_|||_alice@example.jp");
    Settle();
    EXPECT_EQ(LastLoaded(), kServer + "native_app/na_login.php");
    EXPECT_TRUE(log.Contains("未ログインまたは取得に失敗"));
    Send(std::string("form_li_|||_alice@example.jp_|||_") + kPassword);
    Settle();
    Send("form_pwd_|||_alice@example.jp");
    Settle();
    EXPECT_EQ(LastLoaded(), kServer + "native_app/na_reset_password_result.php?opensocial_viewer_id=" + aliceId);
    EXPECT_TRUE(log.Contains("パスワード変更に成功"));
    backendService.FailNext(BackendOperation::RequestPasswordResetMail, "later");
    Send("form_pwd_|||_alice@example.jp");
    Settle();
    EXPECT_EQ(LastLoaded(), kServer + "native_app/na_reset_password.php?ec=8");
    EXPECT_TRUE(log.Contains("パスワード変更に失敗: later"));
}

// The message carries the old address, the password and the new address. The flow logs in with the
// first two, deletes that user, erases the preferences and asks for a mail; only then is the new
// address stored. The saved password is gone afterwards, so the user has to log in again.
TEST_F(AccountFlowsTest, MailChangeDeletesTheOldUserAndSavesOnlyTheNewAddress) {
    Screen().SaveLoginInfo("alice@example.jp", std::string(kPassword));
    preferences.SetString("game_setting", "7");
    Send(std::string("form_madr_|||_alice@example.jp_|||_") + kPassword + "_|||_alice2@example.jp");
    Settle();
    EXPECT_EQ(LastLoaded(), kServer + "native_app/na_reset_mailaddr_result.php?opensocial_viewer_id=" + aliceId +
                                "&nea=alice2@example.jp");
    EXPECT_FALSE(backendService.FindUser("alice@example.jp"));
    EXPECT_EQ(SavedMail(), "alice2@example.jp");
    EXPECT_FALSE(SavedPassword());
    EXPECT_FALSE(preferences.HasKey("game_setting"));
    EXPECT_EQ(purchases.ViewerId(), aliceId) << "the purchase viewer id is the old user's";
    // Each step that succeeded leaves its own line; their order is not checked here.
    for (const char* line : {"ログインに成功！", "ログイン中のユーザー: alice", "ユーザー削除に成功", "メール送信依頼に成功"})
        EXPECT_TRUE(log.Contains(line)) << line;
}

TEST_F(AccountFlowsTest, MailChangeHasOneFailurePageWhicheverStepFails) {
    // One row per step that can fail, with what is already lost by then. A failed log-in or
    // deletion leaves user and preferences alone; the mail is requested after both are gone, so
    // its failure does not restore them.
    const struct {
        BackendOperation failing;
        std::string line;
        bool userDeleted;
        bool preferencesErased;
    } cases[] = {
        {BackendOperation::LogIn, "ログインに失敗: boom", false, false},
        {BackendOperation::DeleteCurrentUser, "ユーザー削除に失敗: boom", false, false},
        {BackendOperation::RequestAuthenticationMail, "メール送信依頼に失敗: boom", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(platform::ToString(c.failing)));
        // Lets each round start with alice present, whatever the round before did, so rows can be
        // added or reordered. The result is ignored because she may still exist. The same id is
        // passed to keep aliceId valid.
        backendService.AddUser("alice@example.jp", kPassword, "alice", aliceId);
        preferences.SetString("game_setting", "7");
        backendService.FailNext(c.failing, "boom");
        Send(std::string("form_madr_|||_alice@example.jp_|||_") + kPassword + "_|||_alice2@example.jp");
        Settle();
        EXPECT_EQ(LastLoaded(), kServer + "native_app/na_reset_mailaddr.php?ec=3");
        EXPECT_TRUE(log.Contains(c.line));
        // The negation turns the lookup into a plain bool that can be compared with the table's
        // column.
        EXPECT_EQ(!backendService.FindUser("alice@example.jp"), c.userDeleted);
        EXPECT_EQ(!preferences.HasKey("game_setting"), c.preferencesErased);
        // The new address is stored only after the mail request succeeds, so it is missing in all
        // three rounds.
        EXPECT_FALSE(SavedMail());
    }
}

// Whoever runs the shell hears each flow that ended on its failure (the page
// hears only its result page): the command, the step and the reason, and
// never the password.
TEST_F(AccountFlowsTest, EveryFlowThatFailsIsReportedOnceWithItsStepAndReason) {
    const std::string madr = std::string("form_madr_|||_alice@example.jp_|||_") + kPassword + "_|||_alice2@example.jp";
    const struct {
        std::string name;
        std::string message;
        std::optional<BackendOperation> failing;
        bool loggedInFirst;
        std::optional<mirlo::AccountFailure> expected;
    } cases[] = {
        {"wrong password", "form_li_|||_alice@example.jp_|||_wrong-Secret", {}, false,
         mirlo::AccountFailure{"form_li", "log-in", "invalid mail address or password"}},
        {"log-in", std::string("form_li_|||_alice@example.jp_|||_") + kPassword, {}, false, std::nullopt},
        {"log-out fails", "form_lo", BackendOperation::LogOut, false,
         mirlo::AccountFailure{"form_lo", "log-out", "network down"}},
        {"log-out", "form_lo", {}, false, std::nullopt},
        {"sign-up mail fails", "form_su_|||_new@example.jp_|||_Nao", BackendOperation::RequestAuthenticationMail, false,
         mirlo::AccountFailure{"form_su", "authentication-mail", "network down"}},
        {"sign-up", "form_su_|||_new@example.jp_|||_Nao", {}, false, std::nullopt},
        {"reset mail fails", "form_pwd_|||_alice@example.jp", BackendOperation::RequestPasswordResetMail, false,
         mirlo::AccountFailure{"form_pwd", "password-reset-mail", "network down"}},
        {"reset with nobody logged in", "form_pwd_|||_alice@example.jp", {}, false,
         mirlo::AccountFailure{"form_pwd", "current-user", "no user is logged in"}},
        {"reset", "form_pwd_|||_alice@example.jp", {}, true, std::nullopt},
        {"mail change log-in fails", madr, BackendOperation::LogIn, false,
         mirlo::AccountFailure{"form_madr", "log-in", "network down"}},
        {"mail change deletion fails", madr, BackendOperation::DeleteCurrentUser, false,
         mirlo::AccountFailure{"form_madr", "delete-user", "network down"}},
        {"mail change mail fails", madr, BackendOperation::RequestAuthenticationMail, false,
         mirlo::AccountFailure{"form_madr", "authentication-mail", "network down"}},
        {"mail change", madr, {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backendService.AddUser("alice@example.jp", kPassword, "alice", aliceId);
        if (c.loggedInFirst) {
            Send(std::string("form_li_|||_alice@example.jp_|||_") + kPassword);
            Settle();
        } else {
            Send("form_lo");
            Settle();
        }
        accountFailures.clear();
        if (c.failing) backendService.FailNext(*c.failing, "network down");
        Send(c.message);
        Settle();
        if (!c.expected) {
            EXPECT_TRUE(accountFailures.empty()) << accountFailures.front().command << " " << accountFailures.front().step;
            continue;
        }
        ASSERT_EQ(accountFailures.size(), 1u);
        EXPECT_EQ(accountFailures[0].command, c.expected->command);
        EXPECT_EQ(accountFailures[0].step, c.expected->step);
        EXPECT_EQ(accountFailures[0].reason, c.expected->reason);
        EXPECT_EQ(accountFailures[0].reason.find("Secret"), std::string::npos);
    }
}

TEST_F(AccountFlowsTest, OverlappingFlowsKeepTheirOwnValues) {
    const std::string bobId = *backendService.AddUser("bob@example.jp", "pw-Bob-3", "bob");
    // No frame runs between the two posts, so both log-ins are under way together. Values kept in
    // one shared place would give alice's page bob's address.
    Page().PostFromPage(std::string("form_li_|||_alice@example.jp_|||_") + kPassword);
    Page().PostFromPage("form_li_|||_bob@example.jp_|||_pw-Bob-3");
    Settle();
    const auto loaded = Loaded();
    // The opening page is loaded[0], so the two log-ins are at 1 and 2, in the order they were
    // posted. The one that finishes last decides what is saved, here bob.
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[1], kServer + "index.php?opensocial_viewer_id=" + aliceId + "&ea=alice@example.jp&un=");
    EXPECT_EQ(loaded[2], kServer + "index.php?opensocial_viewer_id=" + bobId + "&ea=bob@example.jp&un=");
    EXPECT_EQ(SavedMail(), "bob@example.jp");
    EXPECT_EQ(SavedPassword(), "pw-Bob-3");
}

// Both flows log in and both handle an address, so a shared variable could put alice's into bob's
// result page. Only the presence of the right page is checked, because the order of the two flows
// does not matter here.
TEST_F(AccountFlowsTest, ALogInAndAMailChangeInFlightDoNotMixTheirAddresses) {
    const std::string bobId = *backendService.AddUser("bob@example.jp", "pw-Bob-3", "bob");
    Page().PostFromPage("form_madr_|||_bob@example.jp_|||_pw-Bob-3_|||_bob2@example.jp");
    Page().PostFromPage(std::string("form_li_|||_alice@example.jp_|||_") + kPassword);
    Settle();
    EXPECT_TRUE(std::ranges::count(Loaded(), kServer + "native_app/na_reset_mailaddr_result.php?opensocial_viewer_id=" +
                                                 bobId + "&nea=bob2@example.jp"));
}

TEST_F(AccountFlowsTest, NoPasswordReachesTheLogOrTheLabel) {
    // Covers a correct log-in, a refused one and a mail change, so success and failure messages
    // are both searched. The full log and the on-screen debug label are checked separately.
    Send(std::string("form_li_|||_alice@example.jp_|||_") + kPassword);
    Send("form_li_|||_alice@example.jp_|||_pw-Wrong-5");
    Send(std::string("form_madr_|||_alice@example.jp_|||_") + kPassword + "_|||_a3@example.jp");
    Settle();
    for (const char* secret : {kPassword, "pw-Wrong-5"}) {
        EXPECT_EQ(AllLog().find(secret), std::string::npos) << secret;
        EXPECT_EQ(Screen().DebugText->Text().find(secret), std::string::npos);
    }
}

TEST_F(AccountFlowsTest, CompletionsAfterTheScreenEndedDoNothing) {
    Page().PostFromPage(std::string("form_li_|||_alice@example.jp_|||_") + kPassword);
    Frame();                                  // delivered: the backend answers next frame
    engine.RegisterScene("Empty", [](platform::Engine&) {});
    engine.LoadScene("Empty");                // the backend object is kept, the screen is gone
    // These frames give the backend time to answer. A saved address would mean that the log-in's
    // completion still ran for a screen that is gone.
    Settle();
    EXPECT_FALSE(SavedMail());
}

}  // namespace
