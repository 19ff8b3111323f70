#pragma once

#include <optional>
#include <vector>

#include "platform/engine/vector2.h"
#include "platform/markup/markup_block.h"
#include "platform/platform_export.h"

namespace platform::markup {

// The sizes the view lays out with. Text is measured without a font: a
// character is half the font size wide (a wide East Asian character twice
// that) and lines break when the next character would not fit.
struct VELDER_PLATFORM_EXPORT LayoutMetrics {
    float bodyFontSize = 16;
    float lineHeight = 1.25f;  // times the font size
    float blockSpacing = 8;
    float indentStep = 24;
    float placeholderHeight = 40;
    float margin = 8;

    float FontSize(const MarkupBlock& block) const;
};

// A block to place: its natural image size once the picture is known.
struct VELDER_PLATFORM_EXPORT LayoutItem {
    const MarkupBlock* block = nullptr;
    std::optional<Vector2> imageSize;
};

struct VELDER_PLATFORM_EXPORT Placement {
    Vector2 position;
    Vector2 size;
};

// Places the items top to bottom within `width`, one placement per item.
VELDER_PLATFORM_EXPORT std::vector<Placement> LayOut(const std::vector<LayoutItem>& items, float width, const LayoutMetrics& metrics = {});
// The height that holds every placement, with the bottom margin.
VELDER_PLATFORM_EXPORT float ContentHeight(const std::vector<Placement>& placements, const LayoutMetrics& metrics = {});

// How many lines `text` takes in `width` at `fontSize`.
VELDER_PLATFORM_EXPORT int LineCount(std::string_view text, float width, float fontSize);

}  // namespace platform::markup
