#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "framework/connections/http/http_connection.h"
#include "platform/clock/manual_clock.h"
#include "platform/http/http_client.h"
#include "platform/tasks/frame_task_runner.h"
#include "tests/framework/connections/http/http_operations.h"
#include "tests/framework/connections/http/outcome_recorder.h"
#include "tests/support/test_http_server.h"

namespace http_connection_testing {

// A connection on the real HTTP facility against the loopback test server,
// its tasks stepped by hand on a manual clock. Only the network moves in real
// time; waiting for it advances frames in a bounded loop.
class HttpConnectionFixture : public testing::Test {
protected:
    static constexpr std::chrono::milliseconds kNetworkLimit{10'000};

    // Advances frames until `done` holds; false when the network took longer than `limit`.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kNetworkLimit);
    // Advances frames until every task has ended.
    bool RunUntilIdle() {
        return RunUntil([this] { return runner.RunningCount() == 0; });
    }
    // Starts `operation` (its first step runs at once) with `call`, URL taken as a path on the server.
    void Start(const Operation& operation, Call call);

    testing_support::TestHttpServer server;
    platform::HttpClient client;
    platform::ManualClock clock;
    OutcomeRecorder recorder;  // outlives the runner: the tasks hold its callbacks
    VelderFramework::HTTPConnection connection{clock, client};
    platform::FrameTaskRunner runner{clock};
};

}  // namespace http_connection_testing
