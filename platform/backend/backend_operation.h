#pragma once

#include <string_view>

#include "platform/backend/backend_export.h"

namespace platform {

// The asynchronous operations of the mobile backend client.
enum class BackendOperation { LogIn, LogOut, RequestAuthenticationMail, RequestPasswordResetMail, DeleteCurrentUser };

VELDER_BACKEND_EXPORT std::string_view ToString(BackendOperation operation);

}  // namespace platform
