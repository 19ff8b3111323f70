#pragma once

#include <cstddef>
#include <string_view>

#include "framework/framework_export.h"

namespace VelderFramework {

// Constants of authentication. The boot credential itself is a deployment
// setting (DeploymentSettings::authBoot), never a constant in the code.
struct VELDER_FRAMEWORK_EXPORT AuthSettings {
    static constexpr std::string_view AUTH_REQUESTHEADER_APPVERSION = "appversion";
    static constexpr std::string_view AUTH_RESPONSEHEADER_APPVERSION = "appversion";
    static constexpr std::string_view AUTH_REQUESTHEADER_RESVERSION = "resversion";
    static constexpr std::string_view AUTH_RESPONSEHEADER_RESVERSION = "resversion";
    static constexpr std::string_view AUTH_URL_BOOT = "native_app/na_auth_boot.php";
    static constexpr std::string_view AUTH_CONNECTIONID_BOOT_PREFIX = "boot_";
    static constexpr std::string_view AUTH_URL_REFRESH_TOKEN = "native_app/na_auth_refresh_token.php";
    static constexpr std::string_view AUTH_CONNECTIONID_REFRESH_TOKEN_PREFIX = "ref_token_";
    static constexpr std::string_view AUTH_STORED_FRAMEWORK_DOMAIN = "framework";
    static constexpr std::string_view AUTH_STORED_TOKEN_FILENAME = "token.velder";
    static constexpr int AUTH_FIRSTBOOT_MAX_RETRY_COUNT = 3;
    static constexpr int AUTH_TOKENREFRESH_MAX_RETRY_COUNT = 3;
    static constexpr int AUTH_HTTP_CODE_UNAUTHORIZED = 401;
    static constexpr int VELDER_HTTP_CODE_INTERNAL_UNAUTHORIZED = 10401;
    static constexpr int FORCE_FAIL_FIRSTBOOT_CODE = 499;
    // Largest boot or refresh answer: a token is a short text, so anything
    // near this is no token (and would become a huge token file).
    static constexpr std::size_t AUTH_MAX_TOKEN_ANSWER_BYTES = 64u * 1024;
};

}  // namespace VelderFramework
