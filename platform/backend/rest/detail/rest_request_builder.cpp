/*
 * Builds the HTTP requests for the backend operations but does not send them. Those with a body go
 * through jsonPost, which joins the endpoint and path and sets the JSON headers; deletion carries
 * no body and builds its own request. Text that cannot be written as JSON travels as an absent
 * body and ends as a null request, so callers of LogIn and Mail must check for null.
 */
#include "platform/backend/rest/detail/rest_request_builder.h"

#include <nlohmann/json.hpp>

namespace platform::detail {

namespace {

// The JSON text of an object of string members; absent when one is not UTF-8.
std::optional<std::string> JsonObject(std::initializer_list<std::pair<const char*, std::string_view>> members) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, value] : members) object[name] = std::string(value);
    try {
        // The library throws type_error when a string is not valid UTF-8, and only here, not when
        // the member is assigned.
        return object.dump();
    } catch (const nlohmann::json::type_error&) {
        return std::nullopt;
    }
}

}  // namespace

RestRequestBuilder::RestRequestBuilder(std::string endpoint) : endpoint_(std::move(endpoint)) {
    // The endpoint ends in a slash from here on, so paths are appended without a leading one.
    if (endpoint_.empty() || endpoint_.back() != '/') endpoint_.push_back('/');
}

std::shared_ptr<HttpRequest> RestRequestBuilder::LogIn(std::string_view mailAddress, std::string_view password) const {
    return jsonPost("login", JsonObject({{"mail", mailAddress}, {"password", password}}));
}

std::shared_ptr<HttpRequest> RestRequestBuilder::LogOut(std::string_view sessionKey) const {
    // The fixed body is always present, so jsonPost returns a request and the header can be added
    // without a null check.
    auto request = jsonPost("logout", "{}");
    request->AddHeader(kSessionHeader, std::string(sessionKey));
    return request;
}

std::shared_ptr<HttpRequest> RestRequestBuilder::Mail(BackendOperation operation, std::string_view mailAddress) const {
    // Any operation other than the password reset gets the authentication path.
    const char* path =
        operation == BackendOperation::RequestPasswordResetMail ? "requestPasswordReset" : "requestAuthenticationMail";
    return jsonPost(path, JsonObject({{"mail", mailAddress}}));
}

std::shared_ptr<HttpRequest> RestRequestBuilder::DeleteUser(std::string_view objectId,
                                                            std::string_view sessionKey) const {
    // The id is encoded so that a '/' in it cannot add another path segment.
    auto request =
        std::make_shared<HttpRequest>(HttpMethod::Delete, endpoint_ + "users/" + EncodePathSegment(objectId));
    request->AddHeader("Accept", "application/json");
    request->AddHeader(kSessionHeader, std::string(sessionKey));
    return request;
}

// Works byte by byte: '/' (0x2F) becomes "%2F", and a two-byte UTF-8 character becomes two
// escapes.
std::string RestRequestBuilder::EncodePathSegment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // "." is encoded too: a segment of dots would be folded away as "." or "..".
    std::string encoded;
    for (const char c : text) {
        // Keeps the shift below from giving a negative table index where char is signed.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '~';
        if (unreserved) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0f]);
        }
    }
    return encoded;
}

std::shared_ptr<HttpRequest> RestRequestBuilder::jsonPost(std::string_view path,
                                                          std::optional<std::string> body) const {
    if (!body) return nullptr;
    auto request = std::make_shared<HttpRequest>(HttpMethod::Post, endpoint_ + std::string(path));
    request->AddHeader("Accept", "application/json");
    request->AddHeader("Content-Type", "application/json");
    request->SetBody(*body);
    return request;
}

}  // namespace platform::detail
