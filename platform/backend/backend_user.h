#pragma once

#include <string>

#include "platform/backend/backend_export.h"

namespace platform {

// A user of the mobile backend as its client sees it.
struct VELDER_BACKEND_EXPORT BackendUser {
    std::string userName;
    // Assigned by the backend; the game server knows the player by it.
    std::string objectId;

    bool operator==(const BackendUser&) const = default;
};

}  // namespace platform
