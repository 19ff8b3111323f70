#pragma once

#include <string>
#include <string_view>

namespace platform::detail {

// The local page a web view shows instead of a page that failed to load: what
// went wrong and a retry that loads the failed page again. It runs no script
// and posts nothing.
std::string ErrorPageHtml(std::string_view failedUrl, std::string_view reason);

// `text` with the characters that mean something in HTML escaped.
std::string HtmlText(std::string_view text);

}  // namespace platform::detail
