#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// What a finished request came back with, as the reader looks at it; a
// view that borrows the request's error text and body.
struct RestAnswer {
    bool networkError = false;
    std::string_view errorText;
    int status = 0;
    std::span<const std::uint8_t> body;
    static RestAnswer Of(const HttpRequest& done);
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
    static std::optional<BackendError> ReadAcknowledgement(BackendOperation operation, const RestAnswer& answer);
    static std::variant<LoggedIn, BackendError> ReadLogIn(const RestAnswer& answer);

    // The server's message of a refusal, control characters made spaces so it
    // cannot break a log line; absent when the body has none.
    static std::optional<std::string> ServerMessage(std::span<const std::uint8_t> body);

private:
    // The error of an answer that is not a 2xx (or of no answer at all); absent for a 2xx.
    static std::optional<BackendError> refusal(BackendOperation operation, const RestAnswer& answer);
};

}  // namespace platform::detail
