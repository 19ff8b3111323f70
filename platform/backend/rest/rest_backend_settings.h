#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/backend/backend_export.h"

namespace platform {

// Where the REST client finds the mobile backend, and how long it waits.
struct VELDER_BACKEND_EXPORT RestBackendSettings {
    // Base URL of the REST API, e.g. "http://127.0.0.1:8080/backend/v1/"
    // (a missing final "/" is added).
    std::string endpoint;
    // How long one operation may wait for its answer, on the engine's clock;
    // zero waits for ever.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};

    // The API on the game server's host: scheme and authority of `serverUrl`
    // (e.g. "http://127.0.0.1:8080/tq_mirlo/") + "/backend/v1/".
    static RestBackendSettings OnServer(std::string_view serverUrl);
};

}  // namespace platform
