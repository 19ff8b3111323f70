#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/backend/rest/rest_backend_client.h"
#include "platform/clock/manual_clock.h"
#include "platform/engine/engine.h"
#include "platform/http/http_client.h"

namespace rest_backend_testing {

// What one completion reported, and in which frame.
struct Outcome {
    bool done = false;
    std::optional<platform::BackendError> error;
    std::uint64_t frame = 0;

    std::optional<std::string> Message() const {
        return error ? std::optional(error->message) : std::nullopt;
    }
};

using Operation = std::function<void(platform::MobileBackendClient::Completion)>;

// A REST backend client on the real HTTP facility in an engine stepped by
// hand on a manual clock. Only the network moves in real time: waiting for it
// runs frames in a loop bounded in real time.
class BackendDriver {
public:
    static constexpr std::chrono::milliseconds kNetworkLimit{10'000};

    explicit BackendDriver(std::string endpoint, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    platform::RestBackendClient& Client() { return *client_; }
    platform::Engine& Engine() { return engine_; }
    platform::ManualClock& Clock() { return clock_; }

    // A completion that records into `outcome` (and fails the test when called twice).
    platform::MobileBackendClient::Completion Into(Outcome& outcome);
    // Calls the operation, then runs frames until it has completed.
    Outcome Run(const Operation& operation);
    // Runs frames until `done` holds; false when the network took longer than `limit`.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kNetworkLimit);

private:
    platform::ManualClock clock_;
    platform::HttpClient http_;
    platform::Engine engine_{clock_};
    platform::RestBackendClient* client_;
};

}  // namespace rest_backend_testing
