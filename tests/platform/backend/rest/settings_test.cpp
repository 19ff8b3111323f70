/*
 * Checks how the API endpoint is derived from the game server's URL: scheme, host and port stay,
 * and everything after them is replaced.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/backend/rest/rest_backend_settings.h"

namespace {

TEST(RestBackendSettings, TheApiLivesOnTheGameServersHost) {
    struct Case {
        const char* serverUrl;
        const char* endpoint;
    };
    // The path may lack its final slash or be missing altogether. In the fourth URL the first
    // slash after the port belongs to the query, so cutting at the first slash would leave "?x="
    // in the endpoint.
    for (const Case& c : {Case{"http://127.0.0.1:8080/tq_mirlo/", "http://127.0.0.1:8080/backend/v1/"},
                          Case{"https://game.example/tq_mirlo", "https://game.example/backend/v1/"},
                          Case{"http://127.0.0.1:9", "http://127.0.0.1:9/backend/v1/"},
                          Case{"http://127.0.0.1:9?x=/y", "http://127.0.0.1:9/backend/v1/"},
                          Case{"http://127.0.0.1:9#top", "http://127.0.0.1:9/backend/v1/"}}) {
        EXPECT_EQ(platform::RestBackendSettings::OnServer(c.serverUrl).endpoint, c.endpoint) << c.serverUrl;
    }
    EXPECT_EQ(platform::RestBackendSettings::OnServer("http://h/").timeout, std::chrono::seconds(30));
}

}  // namespace
