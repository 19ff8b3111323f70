#pragma once

#include <cstddef>
#include <string_view>

#include "framework/framework_export.h"

namespace VelderFramework {

// Constants of the framework's HTTP traffic with the game server.
class VELDER_FRAMEWORK_EXPORT BackyardSettings {
public:
    // Default time-out of the authenticated API and the authentication requests.
    static constexpr double HTTP_TIMEOUT_SEC = 5.0;
    // Code reported when a request's time-out expires.
    static constexpr int HTTP_TIMEOUT_CODE = 408;
    // Prefix of the time-out reason; the time-out in seconds follows.
    static constexpr std::string_view HTTP_TIMEOUT_MESSAGE = "timeout. sec:";
    // Prefix of the reason for a status outside 200..299; the body follows.
    static constexpr std::string_view HTTP_CODE_ERROR_SUFFIX = "httpResponseCodeError:";
    // Largest answer body read into memory; a larger one fails as a network
    // failure while it arrives.
    static constexpr std::size_t HTTP_MAX_ANSWER_BYTES = 16u * 1024 * 1024;
    // Status by which the game server signals maintenance.
    static constexpr int MAINTENANCE_CODE = 599;
};

}  // namespace VelderFramework
