/*
 * Splits a URL into the text its cache folder is named from and the text its version is named
 * from.
 */
#include "framework/persistence/url_caching/detail/url_parts.h"

#include "framework/representation/base64.h"
#include "platform/url/url_parser.h"

namespace VelderFramework::detail::url_caching {

UrlPartsResult DeriveUrlParts(std::string_view url) {
    platform::UrlParseResult parsed = platform::ParseUrl(url);
    if (!parsed.url) return {std::nullopt, std::move(parsed.error)};
    const platform::ParsedUrl& u = *parsed.url;
    UrlParts parts;
    parts.urlWithoutHash = u.host;
    if (u.port) parts.urlWithoutHash += ":" + *u.port;
    parts.urlWithoutHash += u.path;
    // Host "h", port 8443, path "/a" and query "v=2" give "h:8443/a" and "P3Y9Mg==".
    if (u.query) parts.hashSource = Representation::Base64::Base64::FromString("?" + *u.query);
    return {std::move(parts), {}};
}

}  // namespace VelderFramework::detail::url_caching
