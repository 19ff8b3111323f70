#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace VelderFramework::detail::url_caching {

// What the cache knows a URL by: its identity without the version, and the
// version's source.
struct UrlParts {
    // Host (lower case), ":" and the port when it is not the scheme's
    // default, then the path ("/" when empty, dot segments resolved,
    // percent-encoding as written).
    std::string urlWithoutHash;
    // Standard Base64 of the query with its leading "?"; empty when the URL
    // has no query or an empty one.
    std::string hashSource;
};

struct UrlPartsResult {
    std::optional<UrlParts> parts;
    std::string error;  // why `url` is not an absolute URL, when parts is absent
};

// The cache parts of an absolute URL. The scheme, user information and
// fragment do not take part. Never throws; any thread.
UrlPartsResult DeriveUrlParts(std::string_view url);

}  // namespace VelderFramework::detail::url_caching
