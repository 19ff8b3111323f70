/*
 * Builds a server URL from a base and a relative path, checking the path first and appending it
 * unchanged only when each check passes. The checks look at the raw text; the dot-segment test
 * alone decodes, on a copy.
 */
#include "framework/core/config/server_url.h"

#include <algorithm>
#include <cctype>

namespace VelderFramework {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// "." or "..", also written with "%2e".
bool IsDotSegment(std::string_view segment) {
    std::string plain = Lower(segment);
    // Each replacement shortens the text, so the loop ends; "%2E." is lowered to "%2e." and
    // becomes "..".
    for (std::size_t at; (at = plain.find("%2e")) != std::string::npos;) plain.replace(at, 3, ".");
    return plain == "." || plain == "..";
}

// A scheme ("http:", "mailto:") before any "/", "?" or "#": the path names another place.
bool HasScheme(std::string_view path) {
    const auto colon = path.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const auto stop = path.find_first_of("/?#");
    // A colon after a delimiter is plain data, so "page?t=10:30" has no scheme.
    if (stop != std::string_view::npos && stop < colon) return false;
    return std::all_of(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(colon), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

}  // namespace

std::optional<std::string> JoinServerUrl(std::string_view serverUrl, std::string_view path) {
    if (std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        return std::nullopt;
    }
    if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return std::nullopt;
    if (HasScheme(path)) return std::nullopt;
    const std::string_view route = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
    if (route.find('\\') != std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    // The bound includes route.size() so an empty last segment is still a valid substr. For "a/.."
    // the segments start at 0 and 2, and the second is refused.
    while (start <= route.size()) {
        const auto end = std::min(route.find('/', start), route.size());
        if (IsDotSegment(route.substr(start, end - start))) return std::nullopt;
        start = end + 1;
    }
    std::string url(serverUrl);
    if (!url.empty() && url.back() != '/') url += '/';
    url += path;
    return url;
}

}  // namespace VelderFramework
