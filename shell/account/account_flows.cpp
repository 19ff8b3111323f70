/*
 * Carries out the account commands as chains of asynchronous backend calls, where each completion
 * either starts the next step or ends the flow by loading one page. Completions pass through one
 * wrapper that drops them once the object is gone. A failing step logs, reports to the listener,
 * loads its page and returns, so later steps never see a failed predecessor. What a flow needs
 * later travels in its callbacks, while the screen's user name outlives the flow that set it.
 */
#include "shell/account/account_flows.h"

#include "platform/log/log.h"

namespace mirlo {

namespace {

using platform::BackendError;
using platform::Log;

const std::string kLoginFailedPage = "native_app/na_login.php?ec=3";
// Shared by all four steps at which a mail change can fail, so the page can't tell them apart;
// only the log and the listener can.
const std::string kMailChangeFailedPage = "native_app/na_reset_mailaddr.php?ec=3";
const std::string kNoUser = "未ログインまたは取得に失敗";
constexpr const char* kLogInCommand = "form_li";
constexpr const char* kResetCommand = "form_pwd";
constexpr const char* kMailChangeCommand = "form_madr";
constexpr const char* kCurrentUser = "current-user";

}  // namespace

// Record of one mail change, shared by its chained callbacks. The new address is filled in before
// the first call, the object id only after the log-in has succeeded.
struct AccountFlows::MailChange {
    std::string madrNewEmail;
    std::string objectIdCur;
};

// The backend, preferences and the screen's user name are borrowed and must outlive this object.
// self_ holds the address of this very object, which stays right because copying is deleted.
AccountFlows::AccountFlows(platform::MobileBackendClient& backend, platform::PreferenceStore& preferences,
                           Screen screen)
    : backend_(&backend), preferences_(&preferences), screen_(std::move(screen)),
      self_(std::make_shared<AccountFlows*>(this)) {}

AccountFlows::~AccountFlows() = default;

// The completion holds only a weak pointer to self_. Destroying the object releases self_, so a
// late completion fails to lock and returns without touching any member. Callbacks should reach
// members through the `self` argument, since a captured `this` would bypass that check.
platform::MobileBackendClient::Completion AccountFlows::guarded(
    std::function<void(AccountFlows& self, std::optional<BackendError> error)> body) {
    return [weak = std::weak_ptr<AccountFlows*>(self_), body = std::move(body)](std::optional<BackendError> error) {
        if (auto self = weak.lock()) body(**self, std::move(error));
    };
}

// Only reports: the caller still has to load its page and return. The listener is optional, and
// calling an empty std::function would throw, hence the test.
void AccountFlows::failed(const char* command, const char* step, const std::string& reason) const {
    if (screen_.failed) screen_.failed(AccountFailure{command, step, reason});
}

// The copies must be made before the arguments are moved into the backend call.
void AccountFlows::LogIn(std::string mailAddress, std::string password) {
    // The flow's own copies (liEmail, liPassword), kept until its callback has run.
    auto liEmail = std::make_shared<const std::string>(mailAddress);
    auto liPassword = std::make_shared<const std::string>(password);
    backend_->LogIn(std::move(mailAddress), std::move(password),
                    guarded([liEmail, liPassword](AccountFlows& self, std::optional<BackendError> error) {
                        if (error) {
                            Log::Info("ログインに失敗: " + error->message);
                            self.failed(kLogInCommand, "log-in", error->message);
                            self.screen_.loadPage(kLoginFailedPage);
                            return;
                        }
                        Log::Info("ログインに成功！");
                        // Runs before the current user is looked up, so the log-in is saved even
                        // when that lookup then fails and the failure page is loaded.
                        self.screen_.saveLoginInfo(*liEmail, *liPassword);
                        const auto user = self.backend_->CurrentUser();
                        if (!user) {
                            Log::Info(kNoUser);
                            self.failed(kLogInCommand, kCurrentUser, ACCOUNT_NO_CURRENT_USER_REASON);
                            self.screen_.loadPage(kLoginFailedPage);
                            return;
                        }
                        Log::Info("ログイン中のユーザー: " + user->userName);
                        self.screen_.loadPage("index.php?opensocial_viewer_id=" + user->objectId + "&ea=" + *liEmail +
                                              "&un=" + self.screen_.userName->value_or(""));
                    }));
}

void AccountFlows::LogOut() {
    backend_->LogOut(guarded([](AccountFlows& self, std::optional<BackendError> error) {
        if (error) {
            Log::Info("ログアウトに失敗: " + error->message);
            self.failed("form_lo", "log-out", error->message);
        } else {
            Log::Info("ログアウトに成功！");
        }
        // Reached on both outcomes: a failed log-out also ends on the log-in page.
        self.screen_.loadPage("native_app/na_login.php");
    }));
}

void AccountFlows::SignUp(std::string mailAddress, std::string userName) {
    // Everything of the app goes, also when the mail request fails afterwards;
    // the preference store takes the saved password with it.
    preferences_->DeleteAll();
    *screen_.userName = std::move(userName);
    backend_->RequestAuthenticationMail(std::move(mailAddress),
                                        guarded([](AccountFlows& self, std::optional<BackendError> error) {
                                            if (error) {
                                                Log::Info("新規登録に失敗: " + error->message);
                                                self.failed("form_su", "authentication-mail", error->message);
                                                self.screen_.loadPage("native_app/na_signup.php?ec=5");
                                                return;
                                            }
                                            Log::Info("新規登録に成功");
                                            self.screen_.loadPage("native_app/na_signup_result.php");
                                        }));
}

// Success of the mail request is not enough for the result page, which needs the current user's
// object id. Without a user the flow is reported as failed and goes to the plain log-in page, with
// no "ec" code.
void AccountFlows::ResetPassword(std::string mailAddress) {
    backend_->RequestPasswordResetMail(
        std::move(mailAddress), guarded([](AccountFlows& self, std::optional<BackendError> error) {
            if (error) {
                Log::Info("パスワード変更に失敗: " + error->message);
                self.failed(kResetCommand, "password-reset-mail", error->message);
                self.screen_.loadPage("native_app/na_reset_password.php?ec=8");
                return;
            }
            const auto user = self.backend_->CurrentUser();
            if (!user) {
                Log::Info(kNoUser);
                self.failed(kResetCommand, kCurrentUser, ACCOUNT_NO_CURRENT_USER_REASON);
                self.screen_.loadPage("native_app/na_login.php");
                return;
            }
            Log::Info("パスワード変更に成功");
            self.screen_.loadPage("native_app/na_reset_password_result.php?opensocial_viewer_id=" + user->objectId);
        }));
}

// Chain: log in with the old address, note the user's id, delete that user, then request a mail
// for the new address. The log-in comes first because the deletion acts on the current user.
void AccountFlows::ChangeMailAddress(std::string currentMailAddress, std::string password, std::string newMailAddress) {
    auto change = std::make_shared<MailChange>();
    change->madrNewEmail = std::move(newMailAddress);
    backend_->LogIn(std::move(currentMailAddress), std::move(password),
                    guarded([change](AccountFlows& self, std::optional<BackendError> error) {
                        if (error) {
                            Log::Info("ログインに失敗: " + error->message);
                            self.failed(kMailChangeCommand, "log-in", error->message);
                            self.screen_.loadPage(kMailChangeFailedPage);
                            return;
                        }
                        Log::Info("ログインに成功！");
                        self.mailChangeLoggedIn(change);
                    }));
}

void AccountFlows::mailChangeLoggedIn(std::shared_ptr<MailChange> change) {
    const auto user = backend_->CurrentUser();
    if (!user) {
        Log::Info(kNoUser);
        failed(kMailChangeCommand, kCurrentUser, ACCOUNT_NO_CURRENT_USER_REASON);
        screen_.loadPage(kMailChangeFailedPage);
        return;
    }
    Log::Info("ログイン中のユーザー: " + user->userName);
    // Kept now because the result page names this id after the user has been deleted.
    change->objectIdCur = user->objectId;
    // Set before the deletion is requested, so it stays set if the deletion fails.
    screen_.setPurchaseViewerId(user->objectId);
    backend_->DeleteCurrentUser(guarded([change](AccountFlows& self, std::optional<BackendError> error) {
        if (error) {
            Log::Info("ユーザー削除に失敗: " + error->message);
            self.failed(kMailChangeCommand, "delete-user", error->message);
            self.screen_.loadPage(kMailChangeFailedPage);
            return;
        }
        Log::Info("ユーザー削除に成功");
        self.mailChangeDeleted(change);
    }));
}

void AccountFlows::mailChangeDeleted(std::shared_ptr<MailChange> change) {
    // Wiped only once the user is deleted, so a failure in an earlier step leaves the preferences
    // intact.
    preferences_->DeleteAll();
    backend_->RequestAuthenticationMail(
        change->madrNewEmail, guarded([change](AccountFlows& self, std::optional<BackendError> error) {
            if (error) {
                Log::Info("メール送信依頼に失敗: " + error->message);
                self.failed(kMailChangeCommand, "authentication-mail", error->message);
                self.screen_.loadPage(kMailChangeFailedPage);
                return;
            }
            Log::Info("メール送信依頼に成功");
            // Has to come after DeleteAll, which would otherwise wipe the new address. No password
            // is passed, so only the address is kept for the next log-in.
            self.screen_.saveLoginInfo(change->madrNewEmail, std::nullopt);
            self.screen_.loadPage("native_app/na_reset_mailaddr_result.php?opensocial_viewer_id=" +
                                  change->objectIdCur + "&nea=" + change->madrNewEmail);
        }));
}

}  // namespace mirlo
