#include "platform/markup/detail/url_resolution.h"

#include <curl/curl.h>

#include <memory>

namespace platform::markup::detail {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// What a browser does to an href before parsing it: leading and trailing
// white space goes, tabs and line breaks inside go, inner spaces are encoded.
std::string CleanReference(std::string_view reference) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!reference.empty() && isSpace(reference.front())) reference.remove_prefix(1);
    while (!reference.empty() && isSpace(reference.back())) reference.remove_suffix(1);
    std::string clean;
    clean.reserve(reference.size());
    for (char c : reference) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c == ' ')
            clean += "%20";
        else
            clean += c;
    }
    return clean;
}

// An absolute reference to a scheme other than the web's: kept as written
// (the URL parser only knows schemes with an authority).
bool HasOtherScheme(std::string_view reference) {
    std::size_t i = 0;
    if (reference.empty() || !((reference[0] | 0x20) >= 'a' && (reference[0] | 0x20) <= 'z')) return false;
    while (i < reference.size()) {
        const char c = reference[i];
        const bool schemeChar = ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                                c == '-' || c == '.';
        if (!schemeChar) break;
        ++i;
    }
    return i < reference.size() && reference[i] == ':' && !IsWebUrl(reference);
}

}  // namespace

std::string ResolveUrl(std::string_view base, std::string_view reference) {
    if (HasNul(base) || HasNul(reference)) return {};
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return {};
    const std::string baseText(base);
    const std::string referenceText = CleanReference(reference);
    if (HasOtherScheme(referenceText)) return referenceText;
    constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME;
    if (curl_url_set(url.get(), CURLUPART_URL, baseText.c_str(), kFlags) != CURLUE_OK) return {};
    // Setting a URL on a handle that holds one resolves it as a relative
    // reference; an empty reference is the base itself.
    if (!referenceText.empty() && curl_url_set(url.get(), CURLUPART_URL, referenceText.c_str(), kFlags) != CURLUE_OK) return {};
    char* out = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return {};
    std::string resolved(out);
    curl_free(out);
    return resolved;
}

bool IsWebUrl(std::string_view url) {
    auto startsWith = [url](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if ((url[i] | 0x20) != prefix[i]) return false;
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

}  // namespace platform::markup::detail
