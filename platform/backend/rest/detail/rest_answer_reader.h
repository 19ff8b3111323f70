#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/backend/backend_error.h"
#include "platform/backend/backend_operation.h"
#include "platform/backend/backend_user.h"
#include "platform/http/http_request.h"

namespace platform::detail {

// What a successful log-in answer carries.
struct LoggedIn {
    BackendUser user;
    std::string sessionKey;
};

// Reads finished requests of the REST API into exactly one outcome each,
// trusting nothing in the answer: a network failure, a refusal (with the
// in-memory backend's text where the situation is the same, else the
// server's message, else the status), or a success whose body must be the
// JSON object the API promises.
class RestAnswerReader {
public:
    // For every operation but LogIn: no error on success. A log-out the server
    // refuses as not logged in counts as done: the session is over either way.
    static std::optional<BackendError> ReadAcknowledgement(BackendOperation operation, const HttpRequest& done);
    static std::variant<LoggedIn, BackendError> ReadLogIn(const HttpRequest& done);

    // The server's message of a refusal, control characters made spaces so it
    // cannot break a log line; absent when the body has none.
    static std::optional<std::string> ServerMessage(const HttpBytes& body);

private:
    // The error of an answer that is not a 2xx (or of no answer at all); absent for a 2xx.
    static std::optional<BackendError> refusal(BackendOperation operation, const HttpRequest& done);
};

}  // namespace platform::detail
