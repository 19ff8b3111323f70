#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_export.h"

namespace platform {

// The origin of a web URL: scheme, host and port, as a browser compares them
// to decide whether two pages belong together. Scheme and host are kept in
// lower case; a missing port is the scheme's default (80 for http, 443 for
// https), so "http://h/" and "http://h:80/" have the same origin. URLs without
// an authority ("about:blank", "data:...") or with an unusable one have no
// origin (the web's opaque "null" origin), which equals no other.
class VELDER_PLATFORM_EXPORT WebOrigin {
public:
    static std::optional<WebOrigin> Of(std::string_view url);

    const std::string& Scheme() const { return scheme_; }
    const std::string& Host() const { return host_; }
    std::uint16_t Port() const { return port_; }
    // "scheme://host:port", the form used in log lines.
    std::string ToString() const;

    bool operator==(const WebOrigin&) const = default;

private:
    WebOrigin(std::string scheme, std::string host, std::uint16_t port)
        : scheme_(std::move(scheme)), host_(std::move(host)), port_(port) {}

    std::string scheme_;
    std::string host_;
    std::uint16_t port_;
};

// The text a log line names for a URL's origin: its ToString(), or "null".
VELDER_PLATFORM_EXPORT std::string OriginText(std::string_view url);

}  // namespace platform
