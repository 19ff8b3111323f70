#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/framework_export.h"

namespace VelderFramework {

// The game server's URL of a page or endpoint: the base URL (SERVER_URL, which
// ends in "/") followed by a path relative to it, such as
// "payment/na_purchase_ready.php?opensocial_viewer_id=V".
//
// Absent, so nothing is sent elsewhere than the game server, when the path
// could leave the base: an absolute URL ("https://...", "//host/..."), a path
// that starts with "/" or "\", a "." or ".." segment (also percent-encoded)
// or a backslash before the query, or a control character anywhere. An empty
// path gives the base itself. The query and fragment are taken as they stand.
VELDER_FRAMEWORK_EXPORT std::optional<std::string> JoinServerUrl(std::string_view serverUrl, std::string_view path);

}  // namespace VelderFramework
