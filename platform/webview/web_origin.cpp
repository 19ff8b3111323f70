#include "platform/webview/web_origin.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool isSchemeChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// Doubles as the list of accepted schemes: Of() gives no origin for a scheme without an entry
// here, such as "file".
std::optional<std::uint16_t> defaultPort(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return std::nullopt;
}

std::optional<std::uint16_t> parsePort(std::string_view digits) {
    // At most five digits keep the value at 99999 or below, so it cannot overflow before the range
    // check: "65535" passes, "65536" is refused below, and "000080" is refused for its length
    // although its value would fit.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<WebOrigin> WebOrigin::Of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view rawScheme = url.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(rawScheme.front())) ||
        !std::all_of(rawScheme.begin(), rawScheme.end(), isSchemeChar))
        return std::nullopt;
    std::string scheme = lower(rawScheme);
    // Only network schemes have a tuple origin; everything else is opaque.
    const auto schemeDefault = defaultPort(scheme);
    if (!schemeDefault) return std::nullopt;

    std::string_view rest = url.substr(colon + 1);
    // Browsers read a backslash as a slash in these schemes, so it must end
    // the authority here too, or "http://evil\@good/" would pass as "good".
    if (rest.size() < 2 || (rest[0] != '/' && rest[0] != '\\') || (rest[1] != '/' && rest[1] != '\\'))
        return std::nullopt;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));

    // Credentials before the last '@' are not part of the origin.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host = authority;
    std::string_view portText;
    bool hasPort = false;
    // A bracketed IPv6 host has colons of its own, so the port is looked for only after the
    // bracket: "[::1]:8080" gives the host "[::1]", brackets kept, and the port text "8080".
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            portText = after.substr(1);
            hasPort = true;
        }
    } else if (const auto portColon = authority.rfind(':'); portColon != std::string_view::npos) {
        host = authority.substr(0, portColon);
        portText = authority.substr(portColon + 1);
        hasPort = true;
    }
    if (host.empty()) return std::nullopt;
    // Nothing is decoded here, so a host with a percent escape is refused rather than compared as
    // raw text.
    if (host.find_first_of(" \t\r\n%<>^|") != std::string_view::npos) return std::nullopt;

    std::uint16_t port = *schemeDefault;
    // "http://h:/" is the default port, as browsers read it.
    if (hasPort && !portText.empty()) {
        const auto parsed = parsePort(portText);
        if (!parsed) return std::nullopt;
        port = *parsed;
    }
    return WebOrigin(std::move(scheme), lower(host), port);
}

std::string WebOrigin::ToString() const { return scheme_ + "://" + host_ + ":" + std::to_string(port_); }

std::string OriginText(std::string_view url) {
    const auto origin = WebOrigin::Of(url);
    return origin ? origin->ToString() : "null";
}

}  // namespace platform
