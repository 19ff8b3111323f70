#pragma once

#include <string>

#include "platform/backend/backend_export.h"

namespace platform {

// Why a mobile backend operation failed, in the backend's words. Never
// carries a password.
struct VELDER_BACKEND_EXPORT BackendError {
    std::string message;

    bool operator==(const BackendError&) const = default;
};

}  // namespace platform
