#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/backend/backend_operation.h"
#include "platform/http/http_request.h"

namespace platform::detail {

// Builds the HTTP requests of the backend's REST API: JSON bodies, the
// session key in "X-Mirlo-Session". Each answer is absent when a text cannot
// travel as JSON (it is not UTF-8), so nothing is sent then.
class RestRequestBuilder {
public:
    static constexpr const char* kSessionHeader = "X-Mirlo-Session";

    // `endpoint` is the API's base URL; a final "/" is added when missing.
    explicit RestRequestBuilder(std::string endpoint);

    const std::string& Endpoint() const { return endpoint_; }

    std::shared_ptr<HttpRequest> LogIn(std::string_view mailAddress, std::string_view password) const;
    std::shared_ptr<HttpRequest> LogOut(std::string_view sessionKey) const;
    // For RequestAuthenticationMail and RequestPasswordResetMail.
    std::shared_ptr<HttpRequest> Mail(BackendOperation operation, std::string_view mailAddress) const;
    std::shared_ptr<HttpRequest> DeleteUser(std::string_view objectId, std::string_view sessionKey) const;

    // Every byte but letters, digits, "-", "_" and "~" as %XX, so a value stays
    // one path segment.
    static std::string EncodePathSegment(std::string_view text);

private:
    std::shared_ptr<HttpRequest> jsonPost(std::string_view path, std::optional<std::string> body) const;

    std::string endpoint_;
};

}  // namespace platform::detail
