#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/credentials/credential_store.h"
#include "platform/preferences/preference_store.h"

namespace mirlo {

// The last log-in kept on the device: the mail address in the preference
// store, the password in the secure credential storage, never in the clear.
class LoginInfoStore {
public:
    static constexpr std::string_view emailAddr = "mirlo_email_addr";
    static constexpr std::string_view passWord = "mirlo_pass_word";

    LoginInfoStore(platform::PreferenceStore& preferences, platform::CredentialStore& credentials)
        : preferences_(&preferences), credentials_(&credentials) {}

    // Stores the address and the password (an absent one clears the stored
    // password), then writes the preference store to storage at once.
    void SaveLoginInfo(const std::string& mailAddress, const std::optional<std::string>& password);

private:
    platform::PreferenceStore* preferences_;
    platform::CredentialStore* credentials_;
};

}  // namespace mirlo
