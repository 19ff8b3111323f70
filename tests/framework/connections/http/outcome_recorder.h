#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/connections/http/http_connection.h"

namespace http_connection_testing {

// What one task reported through one of its callbacks.
struct Outcome {
    enum class Kind { Succeeded, Failed };
    Kind kind = Kind::Failed;
    std::string connectionId;
    int code = 0;
    std::string text;                          // the body (text form) or the failure reason
    std::optional<platform::HttpBytes> bytes;  // the body, bytes form only
    VelderFramework::HTTPConnection::ResponseHeaders headers;
};

// Hands out callbacks that record every call. Each callback carries a
// lifetime counter, so LiveCallbacks() tells whether the tasks holding them
// (their coroutine frames, with the request) are gone.
class OutcomeRecorder {
public:
    OutcomeRecorder() = default;
    OutcomeRecorder(const OutcomeRecorder&) = delete;
    OutcomeRecorder& operator=(const OutcomeRecorder&) = delete;

    VelderFramework::HTTPConnection::TextSucceeded Text();
    VelderFramework::HTTPConnection::BytesSucceeded Bytes();
    VelderFramework::HTTPConnection::Failed Failure();

    const std::vector<Outcome>& Outcomes() const { return outcomes_; }
    // The only outcome; fails the test unless there is exactly one.
    const Outcome& Single() const;
    int LiveCallbacks() const { return live_; }

private:
    std::vector<Outcome> outcomes_;
    int live_ = 0;
};

}  // namespace http_connection_testing
