/*
 * Builds the whole error page as one string, without outside resources. Both inputs go through
 * HtmlText() before they are put in, because a URL or an error text may hold characters that would
 * otherwise be read as markup.
 */
#include "platform/webview/webkit/detail/error_page.h"

namespace platform::detail {

std::string HtmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string ErrorPageHtml(std::string_view failedUrl, std::string_view reason) {
    const std::string url = HtmlText(failedUrl);
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width\"><title>Page not available</title>"
           "<style>body{margin:0;font-family:sans-serif;background:#12203a;color:#f4f1e8;text-align:center}"
           "h1{font-size:22px;margin:96px 16px 12px}p{margin:8px 24px}"
           "a.retry{display:inline-block;margin-top:24px;padding:12px 28px;border-radius:6px;"
           "background:#ffd36b;color:#12203a;text-decoration:none;font-size:18px}</style></head>\n"
           "<body id=\"mirlo-error-page\"><h1>This page could not be shown</h1>\n<p class=\"reason\">" +
           HtmlText(reason) +
           "</p>\n<p>Check the connection, then try again.</p>\n<a class=\"retry\" id=\"retry\" href=\"" + url +
           "\">Retry</a>\n</body></html>\n";
}

}  // namespace platform::detail
