#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_export.h"

namespace platform::markup {

// What one block of a page becomes in the native view.
enum class BlockKind { Heading, Paragraph, ListItem, Link, Image };

VELDER_PLATFORM_EXPORT std::string_view ToString(BlockKind kind);

// One block of a page, in reading order: a run of text with its kind, a link,
// or an image. URLs are resolved against the page's address.
struct VELDER_PLATFORM_EXPORT MarkupBlock {
    BlockKind kind = BlockKind::Paragraph;
    // 1 to 6 for headings, else 0.
    int headingLevel = 0;
    // The text shown: the block's text, a link's text, an image's alt text.
    // Runs of white space are one space; a line break of the page is "\n".
    std::string text;
    // A link's target or an image's source; empty when the page gave none
    // that could be resolved.
    std::string url;
    // A list item's marker ("•", or "3." in an ordered list); empty for the
    // later blocks of an item and for everything else.
    std::string marker;
    // How deep in lists the block stands (0 outside any list).
    int indent = 0;

    bool operator==(const MarkupBlock&) const = default;
};

struct VELDER_PLATFORM_EXPORT MarkupDocument {
    std::string title;
    std::vector<MarkupBlock> blocks;
};

}  // namespace platform::markup
