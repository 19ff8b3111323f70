/*
 * Starts operations against the test server and steps their tasks frame by frame until a condition
 * holds or a real-time limit passes; the manual clock stands still meanwhile, so waiting cannot
 * cause a time-out.
 */
#include "tests/framework/connections/http/http_connection_fixture.h"

#include <thread>
#include <utility>

namespace http_connection_testing {

bool HttpConnectionFixture::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the deadline, so one that already holds succeeds without
    // running a frame.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        runner.RunFrame();
        std::this_thread::yield();
    }
    return true;
}

void HttpConnectionFixture::Start(const Operation& operation, Call call) {
    call.url = server.Url(call.url);
    runner.Start(operation.start(connection, call, recorder));
}

}  // namespace http_connection_testing
