#pragma once

#include <optional>
#include <string>

namespace mirlo {

// The URL footer button 3 reloads: `url` with the viewer id added by the
// query joining rule (when there is one and the URL names none), then the
// flag "olpm=1" toggled: when the URL holds it anywhere, every "&olpm=1" and
// then every "?olpm=1" is removed as plain text; otherwise it is appended.
std::string OlpmToggledUrl(std::string url, const std::optional<std::string>& viewerId);

}  // namespace mirlo
