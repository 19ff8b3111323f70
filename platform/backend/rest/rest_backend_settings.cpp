/*
 * Derives the REST API's base URL from a game server's URL.
 */
#include "platform/backend/rest/rest_backend_settings.h"

namespace platform {

RestBackendSettings RestBackendSettings::OnServer(std::string_view serverUrl) {
    const auto scheme = serverUrl.find("://");
    const auto authority = scheme == std::string_view::npos ? 0 : scheme + 3;
    // Starting behind "://" keeps its slashes from ending the origin; with no match, substr takes
    // the whole text.
    const auto originEnd = serverUrl.find_first_of("/?#", authority);
    RestBackendSettings settings;
    settings.endpoint = std::string(serverUrl.substr(0, originEnd)) + "/backend/v1/";
    return settings;
}

}  // namespace platform
