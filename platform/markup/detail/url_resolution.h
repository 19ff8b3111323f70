#pragma once

#include <string>
#include <string_view>

namespace platform::markup::detail {

// `reference` resolved against `base` as a browser resolves a link; empty when
// either cannot be parsed. Any scheme is kept (the caller decides what to load).
std::string ResolveUrl(std::string_view base, std::string_view reference);

// True for http and https URLs.
bool IsWebUrl(std::string_view url);

}  // namespace platform::markup::detail
