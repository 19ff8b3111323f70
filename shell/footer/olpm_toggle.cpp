/*
 * Edits the query as plain text in two steps, viewer id first and then the flag.
 */
#include "shell/footer/olpm_toggle.h"

#include <string_view>

#include "shell/bridge/query_join.h"

namespace mirlo {

namespace {

void removeAll(std::string& text, std::string_view part) {
    // The search resumes at the cut, so repeats go too: "a&olpm=1&olpm=1" becomes "a".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

}  // namespace

std::string OlpmToggledUrl(std::string url, const std::optional<std::string>& viewerId) {
    // An id already in the URL is kept, even if it differs from `viewerId`.
    if (viewerId && url.find("opensocial_viewer_id=") == std::string::npos)
        url = AppendQueryParameter(std::move(url), "opensocial_viewer_id=" + *viewerId);
    if (url.find("olpm=1") != std::string::npos) {
        removeAll(url, "&olpm=1");
        removeAll(url, "?olpm=1");
        return url;
    }
    return AppendQueryParameter(std::move(url), "olpm=1");
}

}  // namespace mirlo
