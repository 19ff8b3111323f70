#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace VelderFramework::Notification::detail {

// Every piece between separators, empty pieces included: "a//b" at "/" gives
// "a", "", "b"; an empty text gives one empty piece.
std::vector<std::string_view> SplitAll(std::string_view text, char separator);

// `text` with every occurrence of `from` replaced by `to`, left to right;
// an empty `from` changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace VelderFramework::Notification::detail
