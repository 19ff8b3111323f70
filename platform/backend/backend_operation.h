#pragma once

#include <string_view>

namespace platform {

// The asynchronous operations of the mobile backend client.
enum class BackendOperation { LogIn, LogOut, RequestAuthenticationMail, RequestPasswordResetMail, DeleteCurrentUser };

std::string_view ToString(BackendOperation operation);

}  // namespace platform
