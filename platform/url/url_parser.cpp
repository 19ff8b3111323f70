#include "platform/url/url_parser.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace platform {
namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// One part of the parsed handle; absent when the URL has none.
std::optional<std::string> Part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

UrlParseResult ParseUrl(std::string_view text) {
    UrlHandle handle(curl_url());
    if (!handle) return {std::nullopt, "out of memory"};
    // libcurl wants a terminated string; a NUL inside the text is no URL.
    if (text.find('\0') != std::string_view::npos) return {std::nullopt, "the URL holds a NUL character"};
    const std::string terminated(text);
    // Without a guessed scheme: "host/path" is not taken for a URL.
    const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, terminated.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) return {std::nullopt, curl_url_strerror(code)};

    ParsedUrl url;
    url.scheme = Lower(Part(handle.get(), CURLUPART_SCHEME).value_or(""));
    url.host = Lower(Part(handle.get(), CURLUPART_HOST).value_or(""));
    if (url.scheme.empty() || url.host.empty()) return {std::nullopt, "the URL has no scheme or no host"};
    url.port = Part(handle.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
    url.path = Part(handle.get(), CURLUPART_PATH).value_or("/");
    if (url.path.empty()) url.path = "/";
    url.query = Part(handle.get(), CURLUPART_QUERY);
    if (url.query && url.query->empty()) url.query.reset();
    return {std::move(url), {}};
}

}  // namespace platform
