#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_export.h"

namespace platform {

// The parts of an absolute URL, as RFC 3986 splits it.
struct VELDER_PLATFORM_EXPORT ParsedUrl {
    std::string scheme;  // lower case
    std::string host;    // lower case; an IPv6 address keeps its brackets
    // The port written in the URL, absent when none was written or it is the
    // scheme's default (80 for http, 443 for https, ...).
    std::optional<std::string> port;
    // The path with "." and ".." segments resolved, "/" when empty;
    // percent-encoding is kept as written.
    std::string path;
    // The query without its "?", absent when the URL has none or an empty one.
    std::optional<std::string> query;
};

// The result of ParseUrl: the parts, or why the text is not a URL.
struct VELDER_PLATFORM_EXPORT UrlParseResult {
    std::optional<ParsedUrl> url;
    std::string error;  // set when url is absent
};

// Parses an absolute URL with a host ("scheme://host[:port]/path?query#fragment").
// User information and the fragment are accepted and dropped. Any thread.
VELDER_PLATFORM_EXPORT UrlParseResult ParseUrl(std::string_view text);

}  // namespace platform
