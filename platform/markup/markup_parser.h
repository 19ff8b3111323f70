#pragma once

#include <cstddef>
#include <string_view>

#include "platform/markup/markup_block.h"
#include "platform/platform_export.h"

namespace platform::markup {

// The most of a page that is read; the view reports larger pages as failed loads.
inline constexpr std::size_t kMaxPageBytes = 1024 * 1024;
// How deeply elements may nest before the rest of the page is left out.
// Parsing costs grow with depth times length, so this bounds what a hostile
// page can cost; pages people read nest a few dozen deep.
inline constexpr int kMaxNesting = 512;

// Turns an HTML page into blocks, as a browser would parse it (malformed
// markup is repaired the standard way, entities decoded). Scripts, styles,
// embedded objects and form controls are left out: nothing of the page runs.
// Relative URLs are resolved against `pageUrl` (or the page's <base>).
// What follows the point where elements nest deeper than kMaxNesting is left out.
VELDER_PLATFORM_EXPORT MarkupDocument ParseMarkup(std::string_view html, std::string_view pageUrl);

}  // namespace platform::markup
