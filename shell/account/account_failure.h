#pragma once

#include <functional>
#include <string>

namespace mirlo {

// An account flow that ended on its failure: the page command that started it
// ("form_li", ...), the step that failed and the reason. The step is the
// backend operation ("log-in", "log-out", "authentication-mail",
// "password-reset-mail", "delete-user") with the backend's message as the
// reason, or "current-user" when the backend named nobody after a success.
// The page hears only its result page; this is for whoever runs the shell
// (a driver's effect lines), so a wrong password is seen without reading the
// log. It never carries a password.
struct AccountFailure {
    std::string command;
    std::string step;
    std::string reason;
};

using AccountFailureListener = std::function<void(const AccountFailure& failure)>;

// The reason given with the "current-user" step.
inline constexpr const char* ACCOUNT_NO_CURRENT_USER_REASON = "no user is logged in";

}  // namespace mirlo
