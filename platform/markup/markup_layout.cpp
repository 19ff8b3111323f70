/*
 * Stacks a page's blocks top to bottom and estimates text height without a font. LayOut walks the
 * items with a running y: images take their scaled natural size, while text gets a height from
 * LineCount, which adds up character widths in half-widths of the font size. ContentHeight then
 * reads the total from the last placement, so it needs the placements in the order LayOut made
 * them.
 */
#include "platform/markup/markup_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace platform::markup {

namespace {

// Width of a code point in half-widths: 2 for the wide East Asian ranges.
int Columns(std::uint32_t cp) {
    const bool wide = (cp >= 0x1100 && cp <= 0x115f) || (cp >= 0x2e80 && cp <= 0xa4cf) ||
                      (cp >= 0xac00 && cp <= 0xd7a3) || (cp >= 0xf900 && cp <= 0xfaff) ||
                      (cp >= 0xfe30 && cp <= 0xfe4f) || (cp >= 0xff00 && cp <= 0xff60) ||
                      (cp >= 0xffe0 && cp <= 0xffe6) || (cp >= 0x1f300 && cp <= 0x1faff) ||
                      (cp >= 0x20000 && cp <= 0x3fffd);
    return wide ? 2 : 1;
}

// Decodes one UTF-8 sequence at `i` leniently (the parser hands over valid text).
std::uint32_t NextCodePoint(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    int extra = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
    // The lead byte keeps only its payload bits, and each following byte adds six. For E6 97 A5
    // the steps are 0x6, 0x197 and 0x65E5, which Columns counts as wide.
    std::uint32_t cp = extra == 3 ? lead & 0x07u : extra == 2 ? lead & 0x0fu : extra == 1 ? lead & 0x1fu : lead;
    while (extra-- > 0 && i < text.size()) cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3fu);
    return cp;
}

}  // namespace

float LayoutMetrics::FontSize(const MarkupBlock& block) const {
    if (block.kind != BlockKind::Heading) return bodyFontSize;
    // Indexed by level minus one: a level 2 heading with a 16 body size gets 24. The clamp keeps
    // levels outside 1 to 6 within the table.
    static constexpr float kScale[] = {2.0f, 1.5f, 1.25f, 1.125f, 1.0f, 0.875f};
    return bodyFontSize * kScale[std::clamp(block.headingLevel, 1, 6) - 1];
}

int LineCount(std::string_view text, float width, float fontSize) {
    const float halfWidth = fontSize / 2;
    // Width 100 at size 16 gives 100 / 8 = 12.5, so 12 half-widths. At least 1 is kept for very
    // narrow views.
    const int perLine = std::max(1, static_cast<int>(std::floor(width / halfWidth)));
    int lines = 1;
    int used = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t cp = NextCodePoint(text, i);
        if (cp == '\n') {
            ++lines;
            used = 0;
            continue;
        }
        const int columns = Columns(cp);
        // The test for used > 0 lets a wide character stand alone on a line too narrow for it,
        // instead of leaving an empty line before it.
        if (used + columns > perLine && used > 0) {
            ++lines;
            used = 0;
        }
        used += columns;
    }
    return lines;
}

std::vector<Placement> LayOut(const std::vector<LayoutItem>& items, float width, const LayoutMetrics& metrics) {
    std::vector<Placement> placements;
    placements.reserve(items.size());
    float y = metrics.margin;
    for (const LayoutItem& item : items) {
        const MarkupBlock& block = *item.block;
        const float x = metrics.margin + metrics.indentStep * static_cast<float>(block.indent);
        const float available = std::max(1.0f, width - x - metrics.margin);
        Vector2 size;
        if (block.kind == BlockKind::Image) {
            // A 400 by 200 picture with 200 available becomes 200 by 100. Requiring a positive
            // width keeps the division below valid.
            if (item.imageSize && item.imageSize->x > 0) {
                // Scaled down to the width, never up; the aspect stays.
                const float scale = std::min(1.0f, available / item.imageSize->x);
                size = {item.imageSize->x * scale, item.imageSize->y * scale};
            } else {
                size = {available, metrics.placeholderHeight};
            }
        } else {
            const float fontSize = metrics.FontSize(block);
            std::string shown = block.marker.empty() ? block.text : block.marker + " " + block.text;
            const int lines = LineCount(shown, available, fontSize);
            size = {available, static_cast<float>(lines) * fontSize * metrics.lineHeight};
        }
        placements.push_back({{x, y}, size});
        y += size.y + metrics.blockSpacing;
    }
    return placements;
}

float ContentHeight(const std::vector<Placement>& placements, const LayoutMetrics& metrics) {
    if (placements.empty()) return 2 * metrics.margin;
    // Blocks are stacked downwards, so the last one ends lowest; the spacing LayOut adds after it
    // is not counted.
    const Placement& last = placements.back();
    return last.position.y + last.size.y + metrics.margin;
}

}  // namespace platform::markup
