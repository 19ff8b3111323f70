/*
 * Gives each backend operation a fixed hyphenated name. The switch has no default, so compilers
 * can warn when a new enumerator lacks its case.
 */
#include "platform/backend/backend_operation.h"

namespace platform {

std::string_view ToString(BackendOperation operation) {
    switch (operation) {
    case BackendOperation::LogIn: return "log-in";
    case BackendOperation::LogOut: return "log-out";
    case BackendOperation::RequestAuthenticationMail: return "authentication-mail";
    case BackendOperation::RequestPasswordResetMail: return "password-reset-mail";
    case BackendOperation::DeleteCurrentUser: return "delete-user";
    }
    return "unknown";
}

}  // namespace platform
