#pragma once

#include <string>

#include "server/pages/page_frame.h"

namespace game_server {

// The account pages of "native_app/": forms that post the "form_*" page
// messages, and the result pages the shell loads after the backend answered.
// "ec" selects the failure notice a page shows.
std::string LoginPage(const QueryParams& query);               // na_login.php, ec=3
std::string SignUpPage(const QueryParams& query);              // na_signup.php, ec=5
std::string SignUpResultPage(const QueryParams& query);        // na_signup_result.php
std::string ResetPasswordPage(const QueryParams& query);       // na_reset_password.php, ec=8
std::string ResetPasswordResultPage(const QueryParams& query); // na_reset_password_result.php
std::string MailChangePage(const QueryParams& query);          // na_reset_mailaddr.php, ec=3
std::string MailChangeResultPage(const QueryParams& query);    // na_reset_mailaddr_result.php

}  // namespace game_server
