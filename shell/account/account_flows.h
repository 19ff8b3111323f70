#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/backend/mobile_backend_client.h"
#include "platform/preferences/preference_store.h"
#include "shell/account/account_failure.h"

namespace mirlo {

// The account commands of the page bridge ("form_li", "form_lo", "form_su",
// "form_pwd", "form_madr"): each runs its fixed chain of mobile backend
// calls, logs the outcome and answers the page by loading one result page.
//
// Model: every message starts a flow with a record of its own (mail address
// and password of a log-in, new address and old object id of a mail change)
// that lives in the flow's callbacks, so overlapping flows never overwrite
// each other; the last page load wins in the web view. The only values shared
// between flows are the screen's user name (the last sign-up's) and the
// purchase viewer id, both lent by the screen. Completions that arrive after
// the screen (and with it this object) has ended do nothing.
class AccountFlows {
public:
    struct Screen {
        // Loads the base URL followed by a relative path into the web view.
        std::function<void(const std::string& path)> loadPage;
        std::function<void(const std::string& mailAddress, const std::optional<std::string>& password)> saveLoginInfo;
        std::function<void(const std::optional<std::string>& viewerId)> setPurchaseViewerId;
        // The screen's m_userName.
        std::optional<std::string>* userName = nullptr;
        // Told of every flow that ends on its failure (after its log line, before its page load); may be empty.
        AccountFailureListener failed;
    };

    AccountFlows(platform::MobileBackendClient& backend, platform::PreferenceStore& preferences, Screen screen);
    ~AccountFlows();
    AccountFlows(const AccountFlows&) = delete;
    AccountFlows& operator=(const AccountFlows&) = delete;

    void LogIn(std::string mailAddress, std::string password);
    void LogOut();
    void SignUp(std::string mailAddress, std::string userName);
    void ResetPassword(std::string mailAddress);
    void ChangeMailAddress(std::string currentMailAddress, std::string password, std::string newMailAddress);

private:
    struct MailChange;

    void mailChangeLoggedIn(std::shared_ptr<MailChange> change);
    void mailChangeDeleted(std::shared_ptr<MailChange> change);
    void failed(const char* command, const char* step, const std::string& reason) const;

    // Wraps a completion so it runs only while this object lives.
    platform::MobileBackendClient::Completion guarded(
        std::function<void(AccountFlows& self, std::optional<platform::BackendError> error)> body);

    platform::MobileBackendClient* backend_;
    platform::PreferenceStore* preferences_;
    Screen screen_;
    std::shared_ptr<AccountFlows*> self_;
};

}  // namespace mirlo
