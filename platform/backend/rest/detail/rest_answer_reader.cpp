/*
 * Turns a finished HTTP request into a typed result or one BackendError. The overloads taking a
 * request wrap it in a RestAnswer and pass it on, so the decisions depend on plain values alone.
 * Both readers first let refusal sort out network failures and statuses outside 2xx, and only then
 * look at the body. JSON is parsed without exceptions, and an unusable success body becomes the
 * malformed-answer error.
 */
#include "platform/backend/rest/detail/rest_answer_reader.h"

#include <nlohmann/json.hpp>

#include <array>

#include "platform/backend/rest/detail/rest_error_texts.h"

namespace platform::detail {

namespace {

namespace texts = rest_error_texts;

// Refusals whose situation the in-memory backend has too, in its words.
struct KnownRefusal {
    BackendOperation operation;
    int status;
    std::string_view text;
};

// Matched on operation and status together, since one status can mean different things: 401 is a
// bad log-in for LogIn but a missing session for DeleteCurrentUser.
constexpr std::array kKnownRefusals{
    KnownRefusal{BackendOperation::LogIn, 401, texts::kBadLogIn},
    KnownRefusal{BackendOperation::RequestAuthenticationMail, 400, texts::kInvalidMail},
    KnownRefusal{BackendOperation::RequestAuthenticationMail, 409, texts::kMailRegistered},
    KnownRefusal{BackendOperation::RequestPasswordResetMail, 400, texts::kInvalidMail},
    KnownRefusal{BackendOperation::RequestPasswordResetMail, 404, texts::kNoUserWithMail},
    KnownRefusal{BackendOperation::DeleteCurrentUser, 401, texts::kNotLoggedIn},
};

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// The body as a JSON object, or a discarded value when it is anything else.
nlohmann::json ObjectBody(std::span<const std::uint8_t> body) {
    // The final false turns off parse exceptions; broken JSON comes back as a discarded value,
    // which the object check below also catches.
    auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!json.is_object()) return nlohmann::json(nlohmann::json::value_t::discarded);
    return json;
}

std::optional<std::string> StringMember(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

BackendError Error(std::string_view text) { return BackendError{std::string(text)}; }

}  // namespace

// Error text and body are borrowed, so the request must outlive the returned value.
RestAnswer RestAnswer::Of(const HttpRequest& done) {
    return RestAnswer{done.IsNetworkError(), done.ErrorText(), done.StatusCode(), done.Body()};
}

std::optional<BackendError> RestAnswerReader::ReadAcknowledgement(BackendOperation operation,
                                                                  const HttpRequest& done) {
    return ReadAcknowledgement(operation, RestAnswer::Of(done));
}

std::variant<LoggedIn, BackendError> RestAnswerReader::ReadLogIn(const HttpRequest& done) {
    return ReadLogIn(RestAnswer::Of(done));
}

std::optional<BackendError> RestAnswerReader::ReadAcknowledgement(BackendOperation operation,
                                                                  const RestAnswer& answer) {
    // Must come before refusal, which would report the 401 as an error. The body is not examined
    // in this case.
    if (operation == BackendOperation::LogOut && !answer.networkError && answer.status == 401)
        return std::nullopt;
    if (auto error = refusal(operation, answer)) return error;
    // A 2xx status is not enough: an empty body or a JSON array is reported as malformed.
    if (ObjectBody(answer.body).is_discarded()) return Error(texts::kMalformed);
    return std::nullopt;
}

std::variant<LoggedIn, BackendError> RestAnswerReader::ReadLogIn(const RestAnswer& answer) {
    if (auto error = refusal(BackendOperation::LogIn, answer)) return std::move(*error);
    const auto json = ObjectBody(answer.body);
    if (json.is_discarded()) return Error(texts::kMalformed);
    auto objectId = StringMember(json, "objectId");
    auto userName = StringMember(json, "userName");
    auto sessionKey = StringMember(json, "sessionKey");
    // The object id and session key must not be empty, but an empty user name is accepted.
    if (!objectId || objectId->empty() || !userName || !sessionKey || sessionKey->empty())
        return Error(texts::kMalformed);
    return LoggedIn{BackendUser{std::move(*userName), std::move(*objectId)}, std::move(*sessionKey)};
}

std::optional<std::string> RestAnswerReader::ServerMessage(std::span<const std::uint8_t> body) {
    const auto json = ObjectBody(body);
    if (json.is_discarded()) return std::nullopt;
    auto message = StringMember(json, "message");
    if (!message || message->empty()) return std::nullopt;
    // A line feed in "a\nb" becomes a space, giving "a b". The cast leaves bytes from 0x80 up
    // alone, so UTF-8 text survives.
    for (char& c : *message) {
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) c = ' ';
    }
    return message;
}

// Goes from the most specific wording to the least. LogIn with 401 gets the fixed text; with 503
// it gets the server's message if the body has one, else "backend answered HTTP 503".
std::optional<BackendError> RestAnswerReader::refusal(BackendOperation operation, const RestAnswer& answer) {
    // Tested first, so the status is not consulted when the request failed on the network.
    if (answer.networkError) return BackendError{std::string(texts::kUnreachable) + std::string(answer.errorText)};
    const int status = answer.status;
    if (IsSuccess(status)) return std::nullopt;
    for (const auto& known : kKnownRefusals) {
        if (known.operation == operation && known.status == status) return Error(known.text);
    }
    if (auto message = ServerMessage(answer.body)) return BackendError{std::move(*message)};
    return BackendError{std::string(texts::kHttpStatus) + std::to_string(status)};
}

}  // namespace platform::detail
