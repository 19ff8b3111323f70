/*
 * Turns the client's callback style into a call that returns its result, by stepping the engine by
 * hand. Run gives the operation a completion from Into that fills a local Outcome, and RunUntil
 * steps frames until that Outcome is done. The completion holds only a reference, so an Outcome
 * passed to Into must outlive the pending call.
 */
#include "tests/platform/backend/rest/backend_driver.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

namespace rest_backend_testing {

BackendDriver::BackendDriver(std::string endpoint, std::chrono::milliseconds timeout)
    : client_(&engine_.CreateObject("MobileBackend")
                   .AddComponent<platform::RestBackendClient>(
                       http_, platform::RestBackendSettings{std::move(endpoint), timeout})) {}

platform::MobileBackendClient::Completion BackendDriver::Into(Outcome& outcome) {
    return [this, &outcome](std::optional<platform::BackendError> error) {
        EXPECT_FALSE(outcome.done) << "a completion runs once";
        outcome.done = true;
        outcome.error = std::move(error);
        outcome.frame = engine_.FrameCount();
    };
}

Outcome BackendDriver::Run(const Operation& operation) {
    Outcome outcome;
    operation(Into(outcome));
    EXPECT_FALSE(outcome.done) << "never completes inside the call";
    EXPECT_TRUE(RunUntil([&] { return outcome.done; })) << "no completion in time";
    return outcome;
}

bool BackendDriver::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The condition is tested before the deadline, so a result that arrives in the last frame
        // still counts.
        if (std::chrono::steady_clock::now() > deadline) return false;
        engine_.RunFrame();
        std::this_thread::yield();
    }
    return true;
}

}  // namespace rest_backend_testing
