/*
 * Turns the outcome of a task into a plain list a test can inspect: the callbacks handed out here
 * append to outcomes_ when called, whichever of the three they are. They capture the recorder by
 * address, which is why it cannot be copied and has to outlive them.
 */
#include "tests/framework/connections/http/outcome_recorder.h"

#include <gtest/gtest.h>

#include "tests/support/lifetime_counter.h"

namespace http_connection_testing {

using VelderFramework::HTTPConnection;

HTTPConnection::TextSucceeded OutcomeRecorder::Text() {
    return [this, alive = testing_support::LifetimeCounter(live_)](
               const std::string& id, int code, const HTTPConnection::ResponseHeaders& headers,
               const std::string& body) {
        outcomes_.push_back({Outcome::Kind::Succeeded, id, code, body, std::nullopt, headers});
    };
}

HTTPConnection::BytesSucceeded OutcomeRecorder::Bytes() {
    return [this, alive = testing_support::LifetimeCounter(live_)](
               const std::string& id, int code, const HTTPConnection::ResponseHeaders& headers,
               const platform::HttpBytes& body) {
        // An empty body still sets the optional, which tells a bytes answer from a text one.
        outcomes_.push_back({Outcome::Kind::Succeeded, id, code, {}, body, headers});
    };
}

HTTPConnection::Failed OutcomeRecorder::Failure() {
    return [this, alive = testing_support::LifetimeCounter(live_)](
               const std::string& id, int code, const std::string& reason,
               const HTTPConnection::ResponseHeaders& headers) {
        outcomes_.push_back({Outcome::Kind::Failed, id, code, reason, std::nullopt, headers});
    };
}

const Outcome& OutcomeRecorder::Single() const {
    static const Outcome kNone{};
    EXPECT_EQ(outcomes_.size(), 1u) << "callbacks called";
    // EXPECT does not stop the test, so with no outcome a default one is returned instead of
    // reading an empty vector.
    return outcomes_.empty() ? kNone : outcomes_.front();
}

}  // namespace http_connection_testing
