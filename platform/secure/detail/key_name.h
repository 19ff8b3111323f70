#pragma once

#include <string_view>

namespace platform::detail::secure {

// A key name is one plain file-name component: 1 to 64 of [A-Za-z0-9_.-],
// not beginning with "." (which also rules out "." and ".." and keeps clear
// of the hidden temporary files used while a key is written).
bool IsSimpleKeyName(std::string_view name);

}  // namespace platform::detail::secure
