/*
 * Splits a log-in between two stores: the address goes to the preferences and the password to the
 * credential store.
 */
#include "shell/account/login_info_store.h"

#include "platform/log/log.h"

namespace mirlo {

void LoginInfoStore::SaveLoginInfo(const std::string& mailAddress, const std::optional<std::string>& password) {
    preferences_->SetString(emailAddr, mailAddress);
    const std::optional<std::string_view> secret =
        password ? std::optional<std::string_view>(*password) : std::nullopt;
    // A failure here is only logged, so the address is still written below.
    if (!credentials_->Save(passWord, secret)) platform::Log::Warning("SaveLoginInfo: password could not be stored");
    if (!preferences_->Save()) platform::Log::Warning("SaveLoginInfo: preferences could not be written");
}

}  // namespace mirlo
