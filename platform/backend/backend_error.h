#pragma once

#include <string>

namespace platform {

// Why a mobile backend operation failed, in the backend's words. Never
// carries a password.
struct BackendError {
    std::string message;

    bool operator==(const BackendError&) const = default;
};

}  // namespace platform
